// A core of the tests' own (test-core.mjs) whose first page misbehaves in the way OSTREL_TEST_PAGE names;
// every later load of "/" gets a calm page. What the page learns it reports with requests, which the core
// logs on standard error.
//   stuck     loops in a script for good, a moment after it has loaded;
//   confirm   asks "Delete everything?" and waits for the answer;
//   reset     is never sent: the core resets the connection;
//   picker    asks for a folder once;
//   pickers   asks for a folder a hundred times at once and reports how many answers came without one;
//   links     an outside link over the top half, a mail link with attachments over the bottom half;
//   files     a file input over the top half, and one in a frame of the core's over the bottom half;
//   frames    a srcdoc frame and a blank one, then tries to go blank itself, and says it is still there.
import {serveCore} from './test-core.mjs';

const calm = '<!doctype html><title>Calm</title><body>calm</body>';
const full = 'position: fixed; left: 0; width: 100%; height: 50%; display: block; font-size: 40px; border: 0';
// A label over the whole area: a click anywhere on it is a click on the input.
const fileInput = `<input id="file" type="file" style="opacity: 0"><label for="file" style="${full}; top: 0">file</label>`;
const pages = {
    stuck: `<!doctype html><body>stuck<script>setTimeout(() => { for (;;) {} }, 300);</script></body>`,
    confirm: `<!doctype html><body>confirm<script>
setTimeout(() => fetch('/answer?' + confirm('Delete everything?')), 300);
</script></body>`,
    picker: `<!doctype html><body>picker<script>
window.webkit.messageHandlers.ostrel.postMessage({t: 'pick_folder', request_id: 'r1'});
</script></body>`,
    pickers: `<!doctype html><body>pickers<script>
let withoutFolder = 0;
window.__ostrelShell = (message) => {
    if (message.t === 'picked_folder' && message.path === null && ++withoutFolder === 99) {
        fetch('/report?without-folder=' + withoutFolder);
    }
};
// The shell answers a page once it has loaded.
addEventListener('load', () => setTimeout(() => {
    for (let index = 0; index < 100; ++index) {
        window.webkit.messageHandlers.ostrel.postMessage({t: 'pick_folder', request_id: 'r' + index});
    }
}, 500));
</script></body>`,
    files: `<!doctype html><body style="margin: 0">${fileInput}
<iframe src="/frame" style="${full}; top: 50%"></iframe></body>`,
    frames: `<!doctype html><body>frames
<iframe srcdoc="<script>fetch('/srcdoc-loaded')</script>"></iframe><iframe src="about:blank"></iframe>
<script>
setTimeout(() => { location.href = 'about:blank'; }, 1000);
setTimeout(() => fetch('/still-here'), 2500);
</script></body>`,
    links: `<!doctype html><body style="margin: 0">
<a href="https://outside.example/docs" style="${full}; top: 0">outside</a>
<a href="mailto:help@example.com?subject=Hello&attach=/etc/passwd&body=Hi&attachment=%2Fetc%2Fshadow"
   style="${full}; top: 50%">mail</a></body>`,
};

const kind = process.env.OSTREL_TEST_PAGE;
let loads = 0;
serveCore({'/frame': `<!doctype html><body style="margin: 0">${fileInput}</body>`}, (request, response) => {
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    if (path !== '/') return false;
    ++loads;
    if (loads === 1 && kind === 'reset') {
        request.socket.destroy();
        return true;
    }
    response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    response.end(loads === 1 ? pages[kind] : calm);
    return true;
});
