// A core of the tests' own that keeps the launch contract (port argument, boot line on standard input,
// ready message on standard output, stop at end of input) and exercises the shell's desktop services:
// it notes its boot line in the file after --boot-file, hands the shell a key to keep, and, from ready
// on, says every second that conversation c42 waits for approval (one conversation needs the user).
// Its page has no shell function, so the shell opens a conversation by setting the location hash; the
// page reports each hash it gets, each change of focus and the scale it renders at (devicePixelRatio),
// and this core logs them as "page: <what>".
import fs from 'node:fs';
import http from 'node:http';
import readline from 'node:readline';

const argument = (name) => process.argv[process.argv.indexOf(name) + 1];
const port = Number(argument('--port'));
const bootFile = argument('--boot-file');

const page = `<!doctype html><title>Attention</title><body>attention
<script>
const report = (what) => fetch('/seen?' + encodeURIComponent(what));
addEventListener('hashchange', () => report(location.hash));
addEventListener('focus', () => report('focus'));
addEventListener('blur', () => report('blur'));
report('scale ' + devicePixelRatio);
</script></body>`;

const server = http.createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1');
    if (url.pathname === '/seen') process.stderr.write(`page: ${decodeURIComponent(url.search.slice(1))}\n`);
    response.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    response.end(url.pathname === '/' ? page : '');
});

const say = (message) => process.stdout.write(JSON.stringify(message) + '\n');

const input = readline.createInterface({input: process.stdin});
let booted = false;
input.on('line', (line) => {
    if (booted) return;
    booted = true;
    fs.writeFileSync(bootFile, line + '\n');
    server.listen(port, '127.0.0.1', () => {
        say({t: 'ready', port: server.address().port});
        say({t: 'store_secret', provider: 'openai', value: 'sk-from-the-core-e2e'});
        setInterval(() => {
            say({t: 'attention', count: 1});
            say({t: 'notify', kind: 'approval', title: 'Ostrel', body: 'A conversation waits for your approval.',
                 project_id: 'p1', conversation_id: 'c42'});
        }, 1000);
    });
});
input.on('close', () => process.exit(0));
