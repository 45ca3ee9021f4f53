// The launch token and the calls to the core's API.
//
// The shell opens a page with "?token=..."; the page keeps the token for its tab (sessionStorage, or
// memory where storage is unavailable) and removes it from the address at once, so that it is never
// shown, bookmarked or handed on. Every API call carries it as "Authorization: Bearer".

import { t } from './i18n.js';

const storageKey = 'ostrel.token';
let memoryToken = null;

function remember(token) {
  memoryToken = token;
  try {
    sessionStorage.setItem(storageKey, token);
  } catch {
    // Storage can be off; the token in memory still serves this page.
  }
}

function recall() {
  if (memoryToken) return memoryToken;
  try {
    return sessionStorage.getItem(storageKey);
  } catch {
    return null;
  }
}

const params = new URLSearchParams(location.search);
if (params.has('token')) {
  remember(params.get('token'));
  params.delete('token');
  const query = params.toString();
  history.replaceState(history.state, '', location.pathname + (query ? `?${query}` : '') + location.hash);
}

export function hasToken() {
  return Boolean(recall());
}

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

export async function api(method, path, body) {
  const headers = { Authorization: `Bearer ${recall() ?? ''}` };
  const init = { method, headers, cache: 'no-store' };
  if (body !== undefined) {
    headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch {
    throw new ApiError(0, t('Code’s core cannot be reached.'));
  }
  const text = await response.text();
  let json = null;
  try {
    json = text ? JSON.parse(text) : null;
  } catch {
    json = null;
  }
  if (!response.ok) {
    throw new ApiError(response.status, json?.error?.message ?? `HTTP ${response.status}`);
  }
  return json;
}

// Follows an event stream of the API (server-sent events, read with fetch so that it carries the token
// like every other call): `onEvent(name, data)` for each event. Resolves when the core ends the stream;
// rejects when it cannot be reached or `signal` aborts it.
export async function followEvents(path, onEvent, signal) {
  const response = await fetch(path, { headers: { Authorization: `Bearer ${recall() ?? ''}` }, cache: 'no-store', signal });
  if (!response.ok) throw new ApiError(response.status, `HTTP ${response.status}`);
  const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
  let buffer = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    buffer += value;
    let end;
    while ((end = buffer.indexOf('\n\n')) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      let name = 'message';
      const data = [];
      for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) name = line.slice(7);
        else if (line.startsWith('data: ')) data.push(line.slice(6));
      }
      if (data.length) onEvent(name, JSON.parse(data.join('\n')));
    }
  }
}
