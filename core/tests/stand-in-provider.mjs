// A stand-in for the model providers on 127.0.0.1, for tests and benchmarks: it speaks Anthropic's
// Messages API (POST /v1/messages) and OpenAI's Chat Completions API (POST .../chat/completions), both
// streamed as server-sent events, lists models (GET .../models) and reports a context window as
// llama.cpp does (GET /props). What it answers is scripted:
//
//   {"answers": [answer, ...], "models": ["m1", ...], "context_window": 4096}
//
// Answers are served in order, one per chat request; the last one repeats. An answer is
//   {"status": 200, "headers": {}, "error": {"type", "message", "code"},  (an error answer when status >= 400)
//    "chunks": ["Hel", "lo"], "delay_ms": 0,  (text pieces and the pause before each)
//    "cut_after": n,        (the connection ends after n pieces, without the stream's end)
//    "error_event_after": n (an overload error event after n pieces)
//    "hold": true,          (after the pieces the stream stays open until the client leaves)
//    "after_file": "/path", (the answer starts once that file exists: a test's cue)
//    "prompt_tokens": n, "truncated": true, "stop_reason": "max_tokens",
//    "tool_calls": [{"id", "name", "input": {...}} or {"id", "name", "arguments": "raw text"}]}
//                           (after the pieces, calls of tools in the provider's own form, their
//                            arguments streamed in two pieces)
//
// Run as a program it reads the script as one line on standard input, writes {"t":"listening","port":P}
// and then one JSON line per request it receives ({"t":"request", ...}) on standard output.

import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';

const now = () => performance.timeOrigin + performance.now();
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A call's arguments as JSON text, in two pieces as providers stream them.
function argumentPieces(call) {
  const text = call.arguments ?? JSON.stringify(call.input ?? {});
  const half = Math.floor(text.length / 2);
  return [text.slice(0, half), text.slice(half)];
}

function anthropicFrames(answer, model) {
  const calls = (answer.tool_calls ?? []).flatMap((call, index) => [
    ['content_block_start', { type: 'content_block_start', index: index + 1, content_block: { type: 'tool_use', id: call.id, name: call.name, input: {} } }],
    ...argumentPieces(call).map((partial) => ['content_block_delta', { type: 'content_block_delta', index: index + 1, delta: { type: 'input_json_delta', partial_json: partial } }]),
    ['content_block_stop', { type: 'content_block_stop', index: index + 1 }],
  ]);
  const stopReason = answer.stop_reason ?? (answer.tool_calls?.length ? 'tool_use' : 'end_turn');
  return {
    start: [['message_start', { type: 'message_start', message: { id: 'msg_standin', type: 'message', role: 'assistant', content: [], model, stop_reason: null, usage: { input_tokens: answer.prompt_tokens ?? 10, output_tokens: 1 } } }],
      ['content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }]],
    piece: (text) => [['content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } }]],
    end: [['content_block_stop', { type: 'content_block_stop', index: 0 }], ...calls,
      ['message_delta', { type: 'message_delta', delta: { stop_reason: stopReason }, usage: { output_tokens: answer.chunks?.length ?? 0 } }],
      ['message_stop', { type: 'message_stop' }]],
    error: [['error', { type: 'error', error: { type: 'overloaded_error', message: 'Overloaded' } }]],
  };
}

function openAiFrames(answer, model) {
  const chunk = (delta, finish = null) => ({ id: 'chatcmpl-standin', object: 'chat.completion.chunk', created: 1, model, choices: [{ index: 0, delta, finish_reason: finish }] });
  const calls = (answer.tool_calls ?? []).flatMap((call, index) => {
    const [first, second] = argumentPieces(call);
    return [
      [null, chunk({ tool_calls: [{ index, id: call.id, type: 'function', function: { name: call.name, arguments: first } }] })],
      [null, chunk({ tool_calls: [{ index, function: { arguments: second } }] })],
    ];
  });
  const finish = answer.stop_reason === 'max_tokens' ? 'length' : answer.tool_calls?.length ? 'tool_calls' : 'stop';
  return {
    start: [[null, chunk({ role: 'assistant', content: '' })]],
    piece: (text) => [[null, chunk({ content: text })]],
    end: [...calls, [null, chunk({}, finish)],
      [null, { id: 'chatcmpl-standin', object: 'chat.completion.chunk', created: 1, model, choices: [], usage: { prompt_tokens: answer.prompt_tokens ?? 10, completion_tokens: answer.chunks?.length ?? 0 }, ...(answer.truncated ? { truncated: true } : {}) }],
      [null, '[DONE]']],
    error: [[null, { error: { message: 'The server is overloaded', type: 'server_error' } }]],
  };
}

function frame([name, data]) {
  return `${name ? `event: ${name}\n` : ''}data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`;
}

async function streamAnswer(response, answer, frames) {
  while (answer.after_file && !existsSync(answer.after_file)) {
    if (response.destroyed) return;
    await pause(50);
  }
  response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache', ...(answer.headers ?? {}) });
  const write = (frameList) => response.write(frameList.map(frame).join(''));
  write(frames.start);
  const chunks = answer.chunks ?? [];
  for (let index = 0; index < chunks.length; index += 1) {
    if (response.destroyed) return; // the client left
    if (answer.delay_ms) await pause(answer.delay_ms);
    if (answer.cut_after === index) {
      response.socket?.end(); // what was written goes out; the stream's own end never does
      return;
    }
    if (answer.error_event_after === index) {
      write(frames.error);
      response.end();
      return;
    }
    write(frames.piece(chunks[index]));
    answer.onPiece?.(index, now());
  }
  if (answer.cut_after === chunks.length) {
    response.socket?.end();
    return;
  }
  if (answer.hold) {
    await new Promise((resolve) => response.once('close', resolve));
    return;
  }
  write(frames.end);
  response.end();
}

function errorBody(anthropic, error) {
  return anthropic ? { type: 'error', error: { type: error.type, message: error.message } } : { error: { message: error.message, type: error.type, code: error.code ?? null } };
}

// Starts the stand-in; `onRequest` hears of each request as it arrives.
export async function startStandIn(script, { onRequest = () => {} } = {}) {
  let served = 0;
  const requests = [];
  const server = createServer((request, response) => {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (data) => { body += data; });
    request.on('end', async () => {
      const record = { t: 'request', method: request.method, path: request.url, headers: request.headers, body: body ? JSON.parse(body) : null, at: now() };
      requests.push(record);
      onRequest(record);
      const url = new URL(request.url, 'http://stand-in');
      if (request.method === 'GET' && url.pathname === '/props') {
        if (!script.context_window) return response.writeHead(404).end();
        response.writeHead(200, { 'Content-Type': 'application/json' });
        return response.end(JSON.stringify({ default_generation_settings: { n_ctx: script.context_window } }));
      }
      if (request.method === 'GET' && url.pathname.endsWith('/models')) {
        if (!script.models) return response.writeHead(404).end();
        response.writeHead(200, { 'Content-Type': 'application/json' });
        return response.end(JSON.stringify({ object: 'list', data: script.models.map((id) => ({ id, object: 'model', type: 'model', display_name: id })) }));
      }
      const anthropic = url.pathname === '/v1/messages';
      if (request.method !== 'POST' || (!anthropic && !url.pathname.endsWith('/chat/completions'))) {
        return response.writeHead(404).end();
      }
      const answers = script.answers ?? [];
      const answer = answers[Math.min(served, answers.length - 1)] ?? { chunks: [] };
      served += 1;
      const status = answer.status ?? 200;
      if (status >= 400) {
        response.writeHead(status, { 'Content-Type': 'application/json', ...(answer.headers ?? {}) });
        return response.end(JSON.stringify(errorBody(anthropic, answer.error ?? { type: 'api_error', message: `HTTP ${status}` })));
      }
      const model = record.body?.model ?? 'stand-in';
      await streamAnswer(response, answer, anthropic ? anthropicFrames(answer, model) : openAiFrames(answer, model));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    root: `http://127.0.0.1:${port}/`,
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  let line = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', async (data) => {
    line += data;
    const end = line.indexOf('\n');
    if (end < 0 || line === null) return;
    const script = JSON.parse(line.slice(0, end));
    line = null;
    const standIn = await startStandIn(script, { onRequest: (record) => process.stdout.write(`${JSON.stringify(record)}\n`) });
    process.stdout.write(`${JSON.stringify({ t: 'listening', port: standIn.port })}\n`);
  });
  // The stand-in ends with its standard input, as the core does.
  process.stdin.on('end', () => process.exit(0));
}
