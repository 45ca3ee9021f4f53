// The main page: projects beside their conversations, and a conversation with its composer.

import { api, followEvents, hasToken } from './session.js';
import { inShell, onShellMessage, pickFolder, post } from './bridge.js';
import { h, toast } from './dom.js';
import { sitePage } from './site.js';
import { t, tn, useLanguage } from './i18n.js';
import { renderMarkdown } from './markdown.js';

const state = {
  projects: [],
  conversations: new Map(), // project ID -> conversation summaries
  providers: [],
  settings: { show_columns: true },
  conversation: null, // the one shown, in full
  selectedProject: null,
  watch: null, // the event stream of the conversation shown: { id, controller }
  live: null, // the answer streaming in: { text, pieces }
  liveFrame: 0,
};

const busyStatuses = new Set(['running', 'waiting_permission']);
function statusLabel(status) {
  const labels = { idle: t('Idle'), running: t('Working…'), waiting_permission: t('Needs approval') };
  return labels[status] ?? status;
}
const view = document.getElementById('view');
const projectsNav = document.getElementById('projects');

// ---- data ---------------------------------------------------------------------------------------

async function loadProjects() {
  const projects = await api('GET', '/api/projects');
  const lists = await Promise.all(
    projects.map((project) =>
      api('GET', `/api/projects/${encodeURIComponent(project.id)}/conversations`).catch(() => []),
    ),
  );
  state.projects = projects;
  state.conversations = new Map(projects.map((project, index) => [project.id, lists[index]]));
  if (state.selectedProject && !projects.some((project) => project.id === state.selectedProject)) {
    state.selectedProject = null;
  }
  renderSidebar();
}

async function loadSettings() {
  state.settings = await api('GET', '/api/settings');
  document.getElementById('app').classList.toggle('no-project-list', !projectListShown());
}

function projectListShown() {
  return state.settings.show_columns !== false;
}

async function loadProviders() {
  state.providers = await api('GET', '/api/providers');
}

async function refresh() {
  try {
    await loadProjects();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

// ---- actions ------------------------------------------------------------------------------------

async function addProjectByPath(path) {
  const project = await api('POST', '/api/projects', { path });
  state.selectedProject = project.id;
  await loadProjects();
  toast(t('Added {name}', { name: project.name }));
  location.hash = `#/p/${project.id}`;
  return project;
}

async function addProject() {
  if (inShell()) {
    const path = await pickFolder();
    if (!path) return;
    try {
      await addProjectByPath(path);
    } catch (error) {
      toast(error.message, { error: true });
    }
    return;
  }
  const dialog = document.getElementById('add-project-dialog');
  document.getElementById('add-project-error').textContent = '';
  document.getElementById('project-path').value = '';
  dialog.showModal();
}

async function newConversation(projectID = state.selectedProject ?? state.projects[0]?.id) {
  if (!projectID) {
    await addProject();
    return;
  }
  try {
    const conversation = await api('POST', `/api/projects/${encodeURIComponent(projectID)}/conversations`, {});
    state.selectedProject = projectID;
    await loadProjects();
    location.hash = `#/c/${conversation.id}`;
  } catch (error) {
    toast(error.message, { error: true });
  }
}

function openSettings(section) {
  if (post(section ? { t: 'open_settings_window', section } : { t: 'open_settings_window' })) return;
  location.href = `/settings${section ? `#${section}` : ''}`;
}

function openFolder(path) {
  post({ t: 'open_folder', path });
}

// ---- sidebar ------------------------------------------------------------------------------------

function currentConversationID() {
  const match = /^#\/c\/([A-Za-z0-9_-]{1,64})$/.exec(location.hash);
  return match ? match[1] : null;
}

function renderSidebar() {
  const current = currentConversationID();
  const sections = state.projects.map((project) => {
    const conversations = state.conversations.get(project.id) ?? [];
    const selected = state.selectedProject === project.id;
    return h(
      'section',
      { class: `project${selected ? ' selected' : ''}`, 'data-project-id': project.id },
      h(
        'div',
        { class: 'project-row' },
        h('a', { class: 'project-name', href: `#/p/${project.id}`, title: project.path }, project.name),
        h(
          'button',
          {
            type: 'button',
            class: 'icon-button small',
            'aria-label': t('New conversation in {name}', { name: project.name }),
            title: t('New conversation'),
            onclick: () => newConversation(project.id),
          },
          plusIcon(),
        ),
      ),
      conversations.length
        ? h(
            'ul',
            { class: 'conversations' },
            conversations.map((conversation) =>
              h(
                'li',
                {},
                h(
                  'a',
                  {
                    class: 'conversation-link',
                    href: `#/c/${conversation.id}`,
                    'aria-current': conversation.id === current ? 'page' : null,
                    'data-status': conversation.status,
                  },
                  h('span', { class: 'conversation-title', title: conversation.title }, conversation.title || t('New conversation')),
                  busyStatuses.has(conversation.status)
                    ? h('span', { class: `dot dot-${conversation.status}`, 'aria-label': statusLabel(conversation.status) })
                    : null,
                ),
              ),
            ),
          )
        : null,
    );
  });
  projectsNav.replaceChildren(
    ...(sections.length ? sections : [h('p', { class: 'sidebar-empty' }, t('No projects yet.'))]),
  );
}

function plusIcon() {
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  svg.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS('http://www.w3.org/2000/svg', 'path');
  path.setAttribute('d', 'M8 3v10M3 8h10');
  svg.append(path);
  return svg;
}

// ---- views --------------------------------------------------------------------------------------

function stopWatching() {
  state.watch?.controller.abort();
  state.watch = null;
}

function showHome() {
  state.conversation = null;
  if (!state.projects.length) {
    view.replaceChildren(
      h(
        'div',
        { class: 'empty' },
        h('img', { src: 'icon.svg', alt: '', width: 56, height: 56 }),
        h('h1', {}, t('Welcome to Code')),
        h('p', {}, t('Add a folder with code to begin. Your projects and conversations stay on this computer.')),
        h('button', { type: 'button', class: 'primary-button', onclick: addProject }, t('Add Project…')),
        h(
          'p',
          { class: 'hint' },
          h('a', { href: sitePage('code/help'), 'data-external': true, target: '_blank', rel: 'noopener' }, t('How Code works')),
        ),
      ),
    );
    return;
  }
  // Without the project list, the projects are listed here so that every conversation stays in reach.
  const listShown = projectListShown();
  view.replaceChildren(
    h(
      'div',
      { class: 'empty' },
      h('h1', {}, t('Pick up where you left off')),
      h('p', {}, listShown ? t('Choose a conversation from the list, or start a new one.') : t('Choose a project, or start a new conversation.')),
      listShown
        ? null
        : h(
            'ul',
            { class: 'cards home-projects' },
            state.projects.map((project) =>
              h(
                'li',
                {},
                h(
                  'a',
                  { class: 'card', href: `#/p/${project.id}`, title: project.path },
                  h('span', { class: 'card-title' }, project.name),
                  h('span', { class: 'pill' }, conversationCount(project)),
                ),
              ),
            ),
          ),
      h('button', { type: 'button', class: 'primary-button', onclick: () => newConversation() }, t('New Conversation')),
    ),
  );
}

function conversationCount(project) {
  const count = (state.conversations.get(project.id) ?? []).length;
  return tn('{count} conversation', '{count} conversations', count);
}

function showProject(projectID) {
  const project = state.projects.find((candidate) => candidate.id === projectID);
  if (!project) {
    showHome();
    return;
  }
  state.selectedProject = project.id;
  state.conversation = null;
  renderSidebar();
  const conversations = state.conversations.get(project.id) ?? [];
  view.replaceChildren(
    h(
      'div',
      { class: 'page' },
      h(
        'header',
        { class: 'page-head' },
        h('div', { class: 'page-title' }, h('h1', { title: project.name }, project.name), h('p', { class: 'path' }, project.path)),
        h(
          'div',
          { class: 'actions' },
          inShell()
            ? h('button', { type: 'button', class: 'ghost-button', onclick: () => openFolder(project.path) }, t('Open Folder'))
            : null,
          h('button', { type: 'button', class: 'primary-button', onclick: () => newConversation(project.id) }, t('New Conversation')),
        ),
      ),
      conversations.length
        ? h(
            'ul',
            { class: 'cards' },
            conversations.map((conversation) =>
              h(
                'li',
                {},
                h(
                  'a',
                  { class: 'card', href: `#/c/${conversation.id}` },
                  h('span', { class: 'card-title', title: conversation.title }, conversation.title || t('New conversation')),
                  h('span', { class: `pill pill-${conversation.status}` }, statusLabel(conversation.status)),
                ),
              ),
            ),
          )
        : h('p', { class: 'muted' }, t('No conversations in this project yet.')),
    ),
  );
}

async function showConversation(conversationID) {
  let conversation;
  try {
    conversation = await api('GET', `/api/conversations/${encodeURIComponent(conversationID)}`);
  } catch (error) {
    if (error.status === 404) {
      toast(t('That conversation no longer exists.'), { error: true });
      location.hash = '';
      return;
    }
    throw error;
  }
  if (currentConversationID() !== conversationID) return; // the user moved on meanwhile
  applyConversation(conversation, { focus: true });
  watchConversation(conversation);
}

// Shows `conversation` as the core reports it, keeping what the user is typing.
function applyConversation(conversation, { focus = false } = {}) {
  const previous = state.conversation;
  state.conversation = conversation;
  state.selectedProject = conversation.project_id;
  state.live = conversation.streaming ? { ...conversation.streaming } : null;
  const project = state.projects.find((candidate) => candidate.id === conversation.project_id);
  const same = previous?.id === conversation.id;
  const composerText = same ? document.getElementById('composer-input')?.value ?? '' : '';
  const hadFocus = document.activeElement?.id === 'composer-input';
  // Focus on nothing, or on what this view replaces, would otherwise be lost.
  const focusFree = focus || !document.activeElement || document.activeElement === document.body || view.contains(document.activeElement);
  view.replaceChildren(renderConversation(conversation, project));
  const input = document.getElementById('composer-input');
  input.value = composerText;
  // A turn that waits for the person puts the keyboard on its question, where the composer (disabled
  // meanwhile) would leave it nowhere; a focus elsewhere on the page stays where it is.
  const question = conversation.status === 'waiting_permission' ? view.querySelector('.permission-pending') : null;
  if (question && focusFree) question.focus();
  else if (hadFocus || focus) input.focus();
  const log = document.getElementById('messages');
  log.scrollTop = log.scrollHeight;
  if (same && previous.status !== conversation.status) refresh();
}

// While a turn runs, the core's event stream brings the conversation's changes and the answer's text as
// it arrives; it ends when the turn does.
function watchConversation(conversation) {
  if (!busyStatuses.has(conversation.status)) {
    stopWatching();
    return;
  }
  if (state.watch?.id === conversation.id) return;
  stopWatching();
  const controller = new AbortController();
  const watch = { id: conversation.id, controller };
  state.watch = watch;
  const onEvent = (name, data) => {
    if (state.watch !== watch) return;
    if (name === 'conversation') applyConversation(data);
    else if (name === 'text') addLiveText(data);
    else if (name === 'deleted') {
      toast(t('That conversation no longer exists.'), { error: true });
      location.hash = `#/p/${conversation.project_id}`;
    }
  };
  followEvents(`/api/conversations/${encodeURIComponent(conversation.id)}/events`, onEvent, controller.signal)
    .catch(() => {})
    .then(() => {
      if (state.watch !== watch || controller.signal.aborted) return;
      state.watch = null;
      // The stream ended before the turn did (the core restarted, the network blinked): look again.
      if (busyStatuses.has(state.conversation?.status)) setTimeout(() => {
        if (currentConversationID() === conversation.id) showConversation(conversation.id).catch(() => {});
      }, 1000);
    });
}

function addLiveText(data) {
  const live = state.live ?? { text: '', pieces: 0 };
  if (data.piece !== live.pieces) return; // already in the view it came with
  state.live = { text: live.text + data.text, pieces: live.pieces + 1 };
  // Many pieces can arrive between two frames; the answer is drawn once a frame.
  if (!state.liveFrame) state.liveFrame = requestAnimationFrame(drawLiveText);
}

function drawLiveText() {
  state.liveFrame = 0;
  const log = document.getElementById('messages');
  if (!log || !state.live) return;
  const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight < 40;
  let bubble = document.getElementById('live-answer');
  if (!bubble) {
    log.querySelector('.typing')?.remove();
    log.append(renderLiveAnswer());
    bubble = document.getElementById('live-answer');
  }
  bubble.replaceChildren(markdown(state.live.text));
  if (atBottom) log.scrollTop = log.scrollHeight;
}

function markdown(text) {
  return renderMarkdown(text, { copy: t('Copy'), copied: t('Copied') });
}

function renderLiveAnswer() {
  return h(
    'li',
    { class: 'message message-assistant streaming' },
    h('div', { class: 'bubble markdown', id: 'live-answer', 'aria-busy': 'true' }, state.live ? markdown(state.live.text) : null),
  );
}

async function stopTurn(conversation) {
  try {
    const stopped = await api('POST', `/api/conversations/${encodeURIComponent(conversation.id)}/stop`);
    stopWatching();
    if (currentConversationID() === stopped.id) applyConversation(stopped, { focus: true });
  } catch (error) {
    toast(error.message, { error: true });
  }
}

function renderConversation(conversation, project) {
  const busy = busyStatuses.has(conversation.status);
  // A conversation bound to a model server never runs the simulation.
  const noKey = state.providers.length && !state.providers.some((provider) => provider.has_key) && !conversation.provider;
  return h(
    'div',
    { class: 'conversation' },
    h(
      'header',
      { class: 'page-head' },
      h(
        'div',
        { class: 'page-title' },
        h('h1', { title: conversation.title }, conversation.title || t('New conversation')),
        h('p', { class: 'path' }, [project ? project.name : '', conversation.model ? ` · ${conversation.model}` : ''].join('')),
      ),
      h(
        'div',
        { class: 'actions' },
        h('span', { class: `pill pill-${conversation.status}`, id: 'conversation-status' }, statusLabel(conversation.status)),
        h('button', { type: 'button', class: 'ghost-button', onclick: () => deleteConversation(conversation) }, t('Delete')),
      ),
    ),
    noKey
      ? h(
          'div',
          { class: 'banner' },
          t('No model key is set. This reference core simulates the assistant, so you can try Code anyway.'),
          ' ',
          h('button', { type: 'button', class: 'link-button', onclick: () => openSettings('models') }, t('Add a key in Settings')),
        )
      : null,
    h(
      'ol',
      { class: 'messages', id: 'messages', 'aria-live': 'polite', 'aria-label': t('Messages') },
      conversation.messages.length
        ? conversation.messages.map((message) => renderMessage(message, conversation))
        : h('li', { class: 'muted centered' }, t('Say what you would like to do in this project.')),
      state.live ? renderLiveAnswer() : null,
      conversation.status === 'running' && !state.live
        ? h('li', { class: 'typing', 'aria-label': t('The assistant is working') }, h('span'), h('span'), h('span'))
        : null,
    ),
    h(
      'form',
      { class: 'composer', id: 'composer', onsubmit: (event) => sendMessage(event, conversation) },
      h('textarea', {
        id: 'composer-input',
        rows: 2,
        'aria-label': t('Message'),
        placeholder: {
          running: t('The assistant is working…'),
          waiting_permission: t('Answer the request above to go on.'),
        }[conversation.status] ?? t('Message the assistant (Enter sends, Shift+Enter adds a line)'),
        disabled: busy,
        onkeydown: (event) => {
          if (event.key === 'Enter' && !event.shiftKey && !event.isComposing) {
            event.preventDefault();
            event.target.form.requestSubmit();
          }
        },
      }),
      conversation.status === 'running'
        ? h('button', { type: 'button', class: 'danger-button', id: 'stop-turn', onclick: () => stopTurn(conversation) }, t('Stop'))
        : h('button', { type: 'submit', class: 'primary-button', disabled: busy }, t('Send')),
    ),
  );
}

function renderMessage(message, conversation) {
  const permission = message.permission_id
    ? conversation.permissions.find((candidate) => candidate.id === message.permission_id)
    : null;
  if (message.role === 'notice') {
    // A failure whose way out is in the settings gets the way there.
    const settingsHelp = message.level === 'error' && message.text.includes('Settings');
    return h(
      'li',
      { class: `notice notice-${message.level === 'error' ? 'error' : 'info'}`, 'data-seq': message.seq },
      h('span', { role: message.level === 'error' ? 'alert' : null }, message.text),
      settingsHelp ? h('button', { type: 'button', class: 'link-button', onclick: () => openSettings('models') }, t('Open Settings')) : null,
    );
  }
  if (message.role === 'tool') return renderStep(message, permission, conversation);
  // An answer that only calls tools shows as its steps.
  if (message.role === 'assistant' && !message.text) return null;
  const ending = { stopped: t('Stopped'), cut: t('Cut off') }[message.ending];
  return h(
    'li',
    { class: `message message-${message.role}`, 'data-seq': message.seq },
    // Answers are Markdown; what the user wrote stays exactly as typed.
    message.role === 'assistant' ? h('div', { class: 'bubble markdown' }, markdown(message.text)) : h('div', { class: 'bubble' }, message.text),
    ending ? h('span', { class: 'ending' }, ending) : null,
    permission ? renderPermission(permission, conversation) : null,
  );
}

// A tool's step: one line saying what it does, its result folded away, and its approval card while it
// waits.
function renderStep(message, permission, conversation) {
  const tool = message.tool;
  const edit = tool.edit;
  const states = { waiting: t('Needs approval'), running: t('Working…'), failed: t('Failed'), denied: t('Denied'), stopped: t('Stopped') };
  return h(
    'li',
    { class: `step step-${tool.state}`, 'data-seq': message.seq },
    message.text
      ? h(
          'details',
          { class: 'step-result' },
          h('summary', {}, h('span', { class: 'step-summary' }, tool.summary), states[tool.state] ? h('span', { class: 'pill' }, states[tool.state]) : null),
          permission?.details?.diff && permission.state !== 'pending' ? renderDiff(permission.details.diff) : null,
          h('pre', { class: 'step-output' }, message.text),
        )
      : h('div', { class: 'step-line' }, h('span', { class: 'step-summary' }, tool.summary), states[tool.state] ? h('span', { class: 'pill' }, states[tool.state]) : null),
    edit && !edit.reverted
      ? h('button', { type: 'button', class: 'ghost-button step-revert', onclick: () => revertEdit(conversation, edit) }, t('Revert'))
      : null,
    edit?.reverted ? h('span', { class: 'ending' }, t('Reverted')) : null,
    permission?.state === 'pending' ? renderPermission(permission, conversation) : null,
  );
}

// The card that asks the person: the edit as a diff, or the exact command and its folder, with the
// choice to allow reading (or this command) for the whole project.
function renderPermission(permission, conversation) {
  const details = permission.details ?? {};
  const remember = { read: t('Allow reading in this project without asking'), command: t('Always allow this command in this project') }[details.kind];
  const rememberBox = remember ? h('input', { type: 'checkbox', id: `remember-${permission.id}` }) : null;
  return h(
    'div',
    { class: `permission permission-${permission.state}`, role: 'group', 'aria-label': t('Permission request'), tabindex: -1 },
    h('div', { class: 'permission-text' }, h('strong', {}, t('Allow?')), ' ', permission.description),
    details.kind === 'edit' ? renderDiff(details.diff) : null,
    details.kind === 'command'
      ? h(
          'div',
          { class: 'command' },
          h('code', { class: 'argv', 'aria-label': t('Arguments') }, ...details.argv.map((argument) => h('span', { class: 'argument' }, argument))),
          h('div', { class: 'path' }, t('in {folder}', { folder: details.folder })),
        )
      : null,
    permission.state === 'pending'
      ? h(
          'div',
          { class: 'permission-buttons' },
          remember ? h('label', { class: 'remember', for: `remember-${permission.id}` }, rememberBox, remember) : null,
          h('button', { type: 'button', class: 'ghost-button', onclick: () => answer(conversation, permission, false) }, t('Deny')),
          h('button', { type: 'button', class: 'primary-button', onclick: () => answer(conversation, permission, true, rememberBox?.checked) }, t('Approve')),
        )
      : h('span', { class: 'pill' }, permission.state === 'approved' ? t('Approved') : t('Denied')),
  );
}

function renderDiff(diff) {
  const kind = (line) => (line.startsWith('+++') || line.startsWith('---') ? 'file' : line.startsWith('@@') ? 'hunk' : line.startsWith('+') ? 'add' : line.startsWith('-') ? 'del' : 'same');
  return h(
    'pre',
    { class: 'diff', 'aria-label': t('Changes') },
    ...diff.replace(/\n$/, '').split('\n').map((line) => h('span', { class: `diff-${kind(line)}` }, `${line}\n`)),
  );
}

async function revertEdit(conversation, edit) {
  try {
    const reverted = await api('POST', `/api/conversations/${encodeURIComponent(conversation.id)}/edits/${encodeURIComponent(edit.id)}/revert`, {});
    if (currentConversationID() === reverted.id) applyConversation(reverted);
    toast(t('Reverted {path}', { path: edit.path }));
  } catch (error) {
    toast(error.message, { error: true });
  }
}

async function sendMessage(event, conversation) {
  event.preventDefault();
  const input = document.getElementById('composer-input');
  const text = input.value;
  if (!text.trim()) return;
  try {
    await api('POST', `/api/conversations/${encodeURIComponent(conversation.id)}/messages`, { text });
    input.value = '';
    stopWatching();
    await showConversation(conversation.id);
    await refresh();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

async function answer(conversation, permission, approved, remember = false) {
  try {
    await api('POST', `/api/conversations/${encodeURIComponent(conversation.id)}/permissions/${encodeURIComponent(permission.id)}`, { approved, remember });
    // A view fetched now could arrive after newer events of the turn and hide them; the event stream,
    // while it runs, brings every change.
    if (state.watch?.id !== conversation.id) await showConversation(conversation.id);
    await refresh();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

async function deleteConversation(conversation) {
  if (!confirm(t('Delete “{title}”?', { title: conversation.title || t('New conversation') }))) return;
  try {
    await api('DELETE', `/api/conversations/${encodeURIComponent(conversation.id)}`);
    location.hash = `#/p/${conversation.project_id}`;
    await refresh();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

// ---- routing ------------------------------------------------------------------------------------

async function route() {
  stopWatching();
  const conversationID = currentConversationID();
  const project = /^#\/p\/([A-Za-z0-9_-]{1,64})$/.exec(location.hash);
  renderSidebar();
  try {
    if (conversationID) await showConversation(conversationID);
    else if (project) showProject(project[1]);
    else showHome();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

// ---- the app's messages -------------------------------------------------------------------------

onShellMessage('command', async (message) => {
  // A command that comes as the page opens (Ctrl+N at once) acts on the projects once they are known.
  await started;
  switch (message.name) {
    case 'new_conversation':
      await newConversation();
      break;
    case 'add_project':
      if (typeof message.path === 'string') {
        await addProjectByPath(message.path).catch((error) => toast(error.message, { error: true }));
      }
      break;
    case 'open_conversation':
      if (typeof message.conversation_id === 'string') location.hash = `#/c/${message.conversation_id}`;
      break;
    case 'providers_changed':
      await loadProviders().catch(() => {});
      if (state.conversation) applyConversation(state.conversation);
      break;
    case 'library_changed':
      await refresh();
      await route();
      break;
    case 'show_columns':
      await loadSettings().catch(() => {});
      if (!currentConversationID()) await route();
      break;
    default:
      break;
  }
});

window.addEventListener('ostrel:projects-changed', refresh);
window.addEventListener('hashchange', route);
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') refresh();
});

// ---- start --------------------------------------------------------------------------------------

document.getElementById('add-project').addEventListener('click', addProject);
document.getElementById('open-settings').addEventListener('click', () => openSettings());
document.getElementById('add-project-cancel').addEventListener('click', () => document.getElementById('add-project-dialog').close());
document.getElementById('add-project-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const path = document.getElementById('project-path').value.trim();
  try {
    await addProjectByPath(path);
    document.getElementById('add-project-dialog').close();
  } catch (error) {
    document.getElementById('add-project-error').textContent = error.message;
  }
});

async function start() {
  if (!hasToken()) {
    await useLanguage();
    view.replaceChildren(
      h('div', { class: 'empty' }, h('h1', {}, t('Open Code from the app')), h('p', {}, t('This page needs the address with its token, as Code opens it.'))),
    );
    return;
  }
  // The stored language decides every text, so the settings come first.
  let failure = null;
  await loadSettings().catch((error) => {
    failure = error;
  });
  await useLanguage(state.settings.language);
  await Promise.all([loadProjects(), loadProviders()]).catch((error) => {
    failure ??= error;
  });
  if (failure) toast(failure.message, { error: true });
  await route();
  // Statuses change while the user looks elsewhere; keep the list fresh while the page is visible.
  setInterval(() => {
    if (document.visibilityState === 'visible') refresh();
  }, 4000);
}

const started = start();
