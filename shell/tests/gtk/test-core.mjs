// The launch contract of a core of the tests' own: the port argument, the boot line on standard input,
// the ready message on standard output and the stop at the end of input. Serves the given pages (path to
// HTML) and logs each request on standard error, which the shell shows with the token replaced.
import http from 'node:http';
import readline from 'node:readline';

// pages: path to HTML. handle, if given, answers other requests itself and returns true when it did.
export function serveCore(pages, handle = () => false) {
    const port = Number(process.argv[process.argv.indexOf('--port') + 1]);
    const server = http.createServer((request, response) => {
        process.stderr.write(`${request.method} ${request.url}\n`);
        if (handle(request, response)) return;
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
}
