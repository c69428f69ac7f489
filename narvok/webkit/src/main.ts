// Entry of the engine's WebKitGTK page: "?mode=test" runs the browser tests, "?mode=bench" the benchmarks.
import { runAll } from "./harness";
import "./renderer.webkit";
import "./measure.webkit";
import "./reader-view.webkit";
import "./fixed.webkit";
import { runBenchmarks } from "../../bench/reflowable.webkit";

const mode = new URLSearchParams(location.search).get("mode");
window.addEventListener("load", () => {
  void (mode === "bench" ? runBenchmarks() : runAll());
});
