// A core of the tests' own (test-core.mjs) whose page uses the direct-distribution commands of the page
// bridge and reports every message the shell sends it on the core's standard error, as
// "page got: <JSON>". OSTREL_TEST_PAGE says what the page does:
//   switches  asks for the state, turns both switches off, then update checks on again;
//   review    opens the review window.
import {serveCore} from './test-core.mjs';

// The shell answers only a page that has finished loading: the page asks until it has its first state.
const steps = {
    switches: `let asking = setInterval(() => post({t: 'get_direct'}), 200);
received = () => {
    if (!asking) return;
    clearInterval(asking);
    asking = null;
    post({t: 'set_direct', count_installation: false, check_updates: false});
    setTimeout(() => post({t: 'set_direct', check_updates: true}), 500);
};`,
    review: `post({t: 'write_review'});`,
};

const page = `<!doctype html><title>Direct</title><body>direct
<script>
const post = (message) => window.webkit.messageHandlers.ostrel.postMessage(message);
// One report after the other, so that the core logs them in the order the page received them.
let reports = Promise.resolve();
let received = () => {};
window.__ostrelShell = (message) => {
    const body = JSON.stringify(message);
    reports = reports.then(() => fetch('/report', {method: 'POST', body}));
    received();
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
