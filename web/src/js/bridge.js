// The page's side of the bridge to the Code app (the shell). Inside the app the page posts messages to
// the handler "ostrel" and receives the app's messages through window.__ostrelShell. In a plain browser
// there is no handler: post() reports false and callers fall back to what a browser can do.

const listeners = new Map();
const pendingPicks = new Map();
let pickCounter = 0;

function handler() {
  return window.webkit?.messageHandlers?.ostrel ?? null;
}

export function inShell() {
  return handler() !== null;
}

// What the app told the page about itself before the page's scripts ran, or null.
export function shellInfo() {
  const info = window.__ostrelShellInfo;
  return info && typeof info === 'object' ? info : null;
}

export function post(message) {
  const target = handler();
  if (!target) return false;
  try {
    target.postMessage(message);
    return true;
  } catch {
    return false;
  }
}

// Calls `listener` with each app message whose "t" is `type` ("command", "direct_state", ...).
export function onShellMessage(type, listener) {
  if (!listeners.has(type)) listeners.set(type, []);
  listeners.get(type).push(listener);
}

// Lets the user choose a folder through the app; resolves to its path, or null when cancelled.
export function pickFolder() {
  pickCounter += 1;
  const requestID = `pick-${pickCounter}-${Math.random().toString(36).slice(2, 10)}`;
  return new Promise((resolve) => {
    pendingPicks.set(requestID, resolve);
    if (!post({ t: 'pick_folder', request_id: requestID })) {
      pendingPicks.delete(requestID);
      resolve(null);
    }
  });
}

// Opens an outside address with the system (inside the app) or in a new tab.
export function openExternal(url) {
  if (!post({ t: 'open_external', url })) window.open(url, '_blank', 'noopener');
}

window.__ostrelShell = (message) => {
  if (!message || typeof message !== 'object' || typeof message.t !== 'string') return;
  if (message.t === 'picked_folder') {
    const resolve = pendingPicks.get(message.request_id);
    pendingPicks.delete(message.request_id);
    resolve?.(typeof message.path === 'string' ? message.path : null);
    return;
  }
  for (const listener of listeners.get(message.t) ?? []) listener(message);
};

// Links marked data-external leave the page through the app.
document.addEventListener('click', (event) => {
  const link = event.target instanceof Element ? event.target.closest('a[data-external]') : null;
  if (!link || !inShell()) return;
  event.preventDefault();
  openExternal(link.href);
});
