// Stands in for the frontend until shell/ has a build: shows the window's label and tells
// the native side that the page is ready, as the real shell does at the end of its boot.
const bridge = window.__KORVEL_INTERNALS__;
const root = document.getElementById("root");
root.textContent = bridge ? `korvel ${bridge.label}` : "korvel";
if (bridge) {
  bridge.invoke("surface_ready", { devicePixelRatio: window.devicePixelRatio });
}
