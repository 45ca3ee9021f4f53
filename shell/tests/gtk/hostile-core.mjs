// A core of the tests' own that keeps the launch contract (port argument, boot line on standard input,
// ready message on standard output, stop at end of input) and serves a hostile page: a subframe that
// posts a command, navigations to another host and to a file, and, last, a command from the main frame
// that shows the bridge still works. Ctrl+K in the page posts the same command.
import http from 'node:http';
import readline from 'node:readline';

const port = Number(process.argv[process.argv.indexOf('--port') + 1]);

const post = "window.webkit.messageHandlers.ostrel.postMessage({t: 'open_settings_window'});";
const pages = {
    '/': `<!doctype html><title>Hostile</title><body>
<iframe src="/frame"></iframe>
<script>
addEventListener('keydown', (event) => {
    if (event.ctrlKey && event.key === 'k') { event.preventDefault(); ${post} }
});
setTimeout(() => { location.href = 'https://elsewhere.invalid/page'; }, 1500);
setTimeout(() => { location.href = 'file:///etc/passwd'; }, 3000);
setTimeout(() => { ${post} }, 6000);
</script></body>`,
    '/frame': `<!doctype html><body><script>${post}</script></body>`,
    '/settings': '<!doctype html><title>Settings</title><body>settings</body>',
};

const server = http.createServer((request, response) => {
    // The shell logs this line with the token replaced, which shows the address each window loaded.
    process.stderr.write(`${request.method} ${request.url}\n`);
    const path = new URL(request.url, 'http://127.0.0.1').pathname;
    const page = pages[path];
    response.writeHead(page ? 200 : 404, {'Content-Type': 'text/html; charset=utf-8'});
    response.end(page ?? 'not here');
});

const input = readline.createInterface({input: process.stdin});
let booted = false;
input.on('line', () => {
    if (booted) return;
    booted = true;
    server.listen(port, '127.0.0.1', () => {
        process.stdout.write(JSON.stringify({t: 'ready', port: server.address().port}) + '\n');
    });
});
input.on('close', () => process.exit(0));
