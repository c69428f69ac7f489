// The windows' start-up marks; they live on the bridge floor, where the reader page marks its first content too.
export { markStartup, markStartupAfterPaint } from "../bridge/startupTrace";
