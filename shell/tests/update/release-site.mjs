// The maker's site for the update test, on the loopback host: serves the files of a folder (the update
// manifest under updates/, the release archive and its signature), each read again at every request so
// that the test can change them between rounds. Large files go out slowly, in a hundred pieces over about
// four seconds, so that the progress window can be seen downloading. Writes its port to the given file.
//   node release-site.mjs <folder> <port file>
import { createServer } from "node:http";
import { readFile, writeFile } from "node:fs/promises";
import { join, normalize } from "node:path";

const [folder, portFile] = process.argv.slice(2);
const slowFrom = 1024 * 1024;
const pieces = 100;
const pause = 40; // milliseconds between pieces

const server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, "http://site").pathname));
    let body;
    try {
        if (path.includes("..")) throw new Error("outside");
        body = await readFile(join(folder, path));
    } catch {
        response.writeHead(404).end();
        return;
    }
    response.writeHead(200, { "Content-Length": body.length, "Cache-Control": "no-store" });
    if (body.length < slowFrom) {
        response.end(body);
        return;
    }
    const size = Math.ceil(body.length / pieces);
    for (let at = 0; at < body.length && !response.destroyed; at += size) {
        response.write(body.subarray(at, at + size));
        await new Promise((resolve) => setTimeout(resolve, pause));
    }
    response.end();
});
server.listen(0, "127.0.0.1", () => writeFile(portFile, String(server.address().port)));
