// A core of the tests' own for the window's menus and focus: its page holds a line of text, an editor
// and a composer that the shell command new_conversation shows and focuses, as the web UI's does. The
// page reports each change of the editor and the composer, and this core logs it as "page: <what>".
import {serveCore} from './test-core.mjs';

const page = `<!doctype html><title>Focus</title>
<body><p id="text">Ostrel focus page</p>
<textarea id="editor" aria-label="Editor"></textarea>
<textarea id="composer" aria-label="Composer" hidden></textarea>
<script>
const report = (what) => fetch('/seen?' + encodeURIComponent(what));
for (const id of ['editor', 'composer']) {
    document.getElementById(id).addEventListener('input', (event) => report(id + ':' + event.target.value));
}
window.__ostrelShell = (message) => {
    if (message.t === 'command' && message.name === 'new_conversation') {
        const composer = document.getElementById('composer');
        composer.hidden = false;
        composer.focus();
        report('new conversation');
    }
};
</script></body>`;

serveCore({'/': page, '/settings': '<!doctype html><title>Settings</title><body>settings</body>'},
          (request, response) => {
              const url = new URL(request.url, 'http://127.0.0.1');
              if (url.pathname !== '/seen') return false;
              process.stderr.write(`page: ${decodeURIComponent(url.search.slice(1))}\n`);
              response.writeHead(200);
              response.end();
              return true;
          });
