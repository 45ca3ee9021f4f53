// A core of the tests' own (test-core.mjs) whose page uses the direct-distribution commands of the page
// bridge and reports every message the shell sends it on the core's standard error, as
// "page got: <JSON>". OSTREL_TEST_PAGE says what the page does:
//   switches  asks for the state, turns both switches off, then update checks on again;
//   review    opens the review window.
import {serveCore} from './test-core.mjs';

const steps = {
    switches: `post({t: 'get_direct'});
setTimeout(() => post({t: 'set_direct', count_installation: false, check_updates: false}), 500);
setTimeout(() => post({t: 'set_direct', check_updates: true}), 1000);`,
    review: `post({t: 'write_review'});`,
};

const page = `<!doctype html><title>Direct</title><body>direct
<script>
const post = (message) => window.webkit.messageHandlers.ostrel.postMessage(message);
window.__ostrelShell = (message) => {
    fetch('/report', {method: 'POST', body: JSON.stringify(message)});
};
${steps[process.env.OSTREL_TEST_PAGE] ?? ''}
</script></body>`;

serveCore({'/': page}, (request, response) => {
    if (request.url !== '/report') return false;
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
        process.stderr.write(`page got: ${body}\n`);
        response.end();
    });
    return true;
});
