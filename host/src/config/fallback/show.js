// The minimal page's only script: show the library window once the page is up, as the web interface does.
if (window.__BRELM_HOST__ && window.__BRELM_HOST__.windowLabel === "main") {
  window.__BRELM_HOST__.invoke("plugin:window|show").catch(() => {});
}
