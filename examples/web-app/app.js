// The stand-in web application: calls every command the client offers and
// shows the replies and the client's events on screen.
(function () {
  const bridge = window.__DOVRA_BRIDGE__;
  const logBox = document.getElementById("log");
  document.getElementById("where").textContent =
    location.href + (bridge ? " · bridge present" : " · no bridge (open it in the client)");

  function show(kind, text) {
    const line = document.createElement("div");
    line.className = kind;
    line.textContent = new Date().toLocaleTimeString() + "  " + text;
    logBox.prepend(line);
  }

  function report(entry) {
    fetch("/__test/log", { method: "POST", body: JSON.stringify(entry) }).catch(() => {});
  }

  async function call(command, args) {
    if (!bridge) return show("err", command + ": no bridge");
    try {
      const reply = await bridge.invoke(command, args || {});
      show("ok", command + " → " + JSON.stringify(reply));
      report({ type: "reply", command, reply });
      return reply;
    } catch (error) {
      show("err", command + " ✗ " + error);
      report({ type: "error", command, error: String(error) });
    }
  }

  const events = ["incoming-call:action", "desktop-update:available", "desktop-update:check", "open-permissions"];
  if (bridge) {
    for (const name of events) {
      bridge
        .listen(name, (event) => {
          show("ev", "event " + event.event + " " + JSON.stringify(event.payload));
          report({ type: "event", event: event.event, payload: event.payload });
        })
        .catch((error) => show("err", "listen " + name + " ✗ " + error));
    }
  }

  let callCounter = 0;
  function currentCall() {
    callCounter += 1;
    return {
      callId: "call-" + callCounter,
      number: document.getElementById("number").value,
      name: document.getElementById("caller").value || null,
      avatar: null,
      queueName: "Support",
    };
  }
  const on = (id, fn) => document.getElementById(id).addEventListener("click", fn);
  on("ring", () => call("incoming_call_window", { call: currentCall(), show: true }));
  on("ring-quiet", () => call("incoming_call_window", { call: currentCall(), show: false }));
  on("hangup", () => call("incoming_call_window", { call: null, show: false }));
  on("notify", () => call("show_notification", { title: "dovra.derez", body: "A test notification", tag: "demo" }));
  on("status", () => call("permission_status"));
  on("request", () => call("request_permission", { kind: document.getElementById("kind").value }));
  on("settings", () => call("open_permission_settings", { kind: document.getElementById("kind").value }));
  on("check", () => call("check_for_update"));
  on("install", () => call("install_update"));
  on("signin", () => call("open_sign_in", { url: location.origin + "/desktop-login" }));
  on("version", () => call("plugin:app|version"));
  on("attention", () => call("plugin:window|request_user_attention", { value: "informational" }));
  on("mic", async () => {
    try {
      const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
      show("ok", "microphone granted: " + stream.getAudioTracks().length + " track(s)");
      stream.getTracks().forEach((t) => t.stop());
    } catch (error) {
      show("err", "microphone ✗ " + error);
    }
  });

  // Test control: run script sent by an end-to-end test and post its result.
  async function controlLoop() {
    for (;;) {
      let item = null;
      try {
        const response = await fetch("/__test/next", { cache: "no-store" });
        if (response.status === 200) item = await response.json();
      } catch (error) {
        await new Promise((r) => setTimeout(r, 500));
        continue;
      }
      if (!item) continue;
      let result;
      try {
        const fn = new Function("bridge", "return (async () => {" + item.script + "\n})()");
        result = { ok: true, value: await fn(bridge) };
      } catch (error) {
        result = { ok: false, error: String(error && error.message !== undefined ? error.message : error), raw: error };
      }
      try {
        JSON.stringify(result);
      } catch (e) {
        result = { ok: result.ok, value: String(result.value), error: result.error };
      }
      await fetch("/__test/result", { method: "POST", body: JSON.stringify({ id: item.id, ...result }) });
    }
  }
  fetch("/__test/enabled")
    .then((r) => (r.ok ? r.json() : false))
    .then((enabled) => enabled && controlLoop())
    .catch(() => {});
})();
