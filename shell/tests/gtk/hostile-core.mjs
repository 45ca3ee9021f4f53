// A core of the tests' own (test-core.mjs) that serves a hostile page: a subframe that
// posts a command, navigations to another host and to a file, and, last, a command from the main frame
// that shows the bridge still works. Ctrl+K in the page posts the same command.
import {serveCore} from './test-core.mjs';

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

serveCore(pages);
