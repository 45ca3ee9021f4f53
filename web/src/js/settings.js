// The settings page at /settings; the fragment names the section (#general, #models, ...).

import { api, hasToken } from './session.js';
import { inShell, onShellMessage, post, shellInfo } from './bridge.js';
import { h, toast } from './dom.js';
import { fillSiteLinks } from './site.js';
import { effectiveLanguage, languageNames, t, tNodes, useLanguage } from './i18n.js';

const sections = ['general', 'models', 'data', 'remote', 'privacy', 'about'];
const info = shellInfo();
const direct = inShell() && info?.direct === true;

// ---- sections -----------------------------------------------------------------------------------

function showSection(name) {
  const section = sections.includes(name) ? name : 'general';
  for (const element of document.querySelectorAll('[data-section]')) {
    element.hidden = element.dataset.section !== section;
  }
  for (const link of document.querySelectorAll('[data-section-link]')) {
    if (link.dataset.sectionLink === section) link.setAttribute('aria-current', 'page');
    else link.removeAttribute('aria-current');
  }
  document.body.dataset.currentSection = section;
}

function sectionFromHash() {
  return location.hash.replace(/^#/, '');
}

// ---- general ------------------------------------------------------------------------------------

// A new language reaches the pages when they load again, and the app's own windows at its next start.
function setupGeneral(settings) {
  const select = document.getElementById('language');
  const choices = [['', t('System')], ...languageNames];
  select.replaceChildren(...choices.map(([code, name]) => h('option', { value: code }, name)));
  const columns = document.getElementById('show-columns');
  select.value = settings.language;
  columns.checked = settings.show_columns !== false;
  select.addEventListener('change', async () => {
    try {
      const saved = await api('PATCH', '/api/settings', { language: select.value });
      post({ t: 'language', chosen: saved.language, language: effectiveLanguage(saved.language) });
      toast(t('Language saved. Code uses it the next time it starts.'));
    } catch (error) {
      toast(error.message, { error: true });
    }
  });
  columns.addEventListener('change', async () => {
    try {
      await api('PATCH', '/api/settings', { show_columns: columns.checked });
      post({ t: 'settings_changed', what: 'show_columns' });
    } catch (error) {
      columns.checked = !columns.checked;
      toast(error.message, { error: true });
    }
  });
}

// ---- models -------------------------------------------------------------------------------------

// The provider and model that new conversations use, and the address of the user's own server.
async function setupModels(settings) {
  const providerSelect = document.getElementById('model-provider');
  const modelSelect = document.getElementById('model-name');
  const addressInput = document.getElementById('compatible-url');
  addressInput.value = settings.compatible_url ?? '';
  const current = { ...settings };

  async function fillProviders() {
    const providers = await api('GET', '/api/providers');
    const keyed = new Map(providers.map((provider) => [provider.id, provider.has_key]));
    const named = (id, name) => (keyed.get(id) ? name : t('{provider} (no key)', { provider: name }));
    const choices = [
      ['', t('Automatic (the first provider with a key)')],
      ['anthropic', named('anthropic', 'Anthropic')],
      ['openai', named('openai', 'OpenAI')],
      ['compatible', current.compatible_url ? t('Your own server') : t('Your own server (no address)')],
    ];
    providerSelect.replaceChildren(...choices.map(([value, label]) => h('option', { value }, label)));
    providerSelect.value = current.provider ?? '';
  }

  async function fillModels() {
    const problem = document.getElementById('provider-problem');
    if (!current.provider) {
      modelSelect.replaceChildren(h('option', { value: '' }, t('The provider’s default')));
      modelSelect.disabled = true;
      problem.textContent = '';
      return;
    }
    modelSelect.disabled = true;
    const catalogue = await api('GET', `/api/models?provider=${encodeURIComponent(current.provider)}`);
    problem.textContent = catalogue.problem;
    const models = catalogue.models.includes(current.model) || !current.model ? catalogue.models : [current.model, ...catalogue.models];
    modelSelect.replaceChildren(
      h('option', { value: '' }, catalogue.default_model ? t('Default ({model})', { model: catalogue.default_model }) : t('The server’s first model')),
      ...models.map((model) => h('option', { value: model }, model)),
    );
    modelSelect.value = current.model ?? '';
    modelSelect.disabled = false;
  }

  async function save(change) {
    try {
      Object.assign(current, await api('PATCH', '/api/settings', change));
      return true;
    } catch (error) {
      toast(error.message, { error: true });
      return false;
    }
  }

  providerSelect.addEventListener('change', async () => {
    if (await save({ provider: providerSelect.value })) await fillModels().catch((error) => toast(error.message, { error: true }));
  });
  modelSelect.addEventListener('change', () => save({ model: modelSelect.value }));
  document.getElementById('compatible-form').addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!(await save({ compatible_url: addressInput.value.trim() }))) return;
    addressInput.value = current.compatible_url;
    toast(t('Saved the server address.'));
    await fillProviders();
    if (current.provider === 'compatible') await fillModels();
  });
  refreshModels = async () => {
    await fillProviders();
    await fillModels();
  };
  await refreshModels();
}

let refreshModels = async () => {};

async function renderProviders() {
  const providers = await api('GET', '/api/providers');
  document.getElementById('providers').replaceChildren(
    ...providers.map((provider) => {
      const inputID = `key-${provider.id}`;
      const form = h(
        'form',
        { class: 'provider-form', 'data-provider': provider.id },
        h('label', { for: inputID, class: 'visually-hidden' }, t('{provider} API key', { provider: provider.name })),
        h('input', {
          id: inputID,
          type: 'password',
          autocomplete: 'off',
          spellcheck: 'false',
          placeholder: provider.has_key ? t('Replace the key') : t('Paste an API key'),
        }),
        h('button', { type: 'submit', class: 'primary-button' }, t('Save')),
        provider.has_key
          ? h('button', { type: 'button', class: 'ghost-button', onclick: () => removeKey(provider) }, t('Remove'))
          : null,
      );
      form.addEventListener('submit', (event) => saveKey(event, provider));
      return h(
        'li',
        { class: 'provider' },
        h(
          'div',
          { class: 'provider-head' },
          h('span', { class: 'provider-name' }, provider.name),
          h('span', { class: `pill ${provider.has_key ? 'pill-ok' : ''}` }, provider.has_key ? t('Key stored') : t('No key')),
        ),
        form,
      );
    }),
  );
}

async function saveKey(event, provider) {
  event.preventDefault();
  const input = event.target.querySelector('input');
  const value = input.value.trim();
  if (!value) return;
  try {
    await api('PUT', `/api/providers/${encodeURIComponent(provider.id)}/secret`, { value });
    input.value = '';
    post({ t: 'settings_changed', what: 'providers' });
    toast(t('Saved the {provider} key.', { provider: provider.name }));
    await renderProviders();
    await refreshModels();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

async function removeKey(provider) {
  try {
    await api('DELETE', `/api/providers/${encodeURIComponent(provider.id)}/secret`);
    post({ t: 'settings_changed', what: 'providers' });
    toast(t('Removed the {provider} key.', { provider: provider.name }));
    await renderProviders();
    await refreshModels();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

// ---- data ---------------------------------------------------------------------------------------

async function renderProjects() {
  const projects = await api('GET', '/api/projects');
  const list = document.getElementById('data-projects');
  if (!projects.length) {
    list.replaceChildren(h('li', { class: 'muted' }, t('No projects yet.')));
    return;
  }
  list.replaceChildren(
    ...projects.map((project) =>
      h(
        'li',
        { class: 'data-project' },
        h('div', {}, h('div', { class: 'provider-name' }, project.name), h('div', { class: 'path' }, project.path)),
        h(
          'div',
          { class: 'actions' },
          inShell()
            ? h('button', { type: 'button', class: 'ghost-button', onclick: () => post({ t: 'open_folder', path: project.path }) }, t('Open Folder'))
            : null,
          h('button', { type: 'button', class: 'ghost-button danger', onclick: () => removeProject(project) }, t('Remove')),
        ),
      ),
    ),
  );
}

async function removeProject(project) {
  if (!confirm(t('Remove {name} and its conversations from Code?', { name: project.name }))) return;
  try {
    await api('DELETE', `/api/projects/${encodeURIComponent(project.id)}`);
    post({ t: 'settings_changed', what: 'library' });
    await renderProjects();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

// ---- privacy: what the assistant's tools may do -------------------------------------------------

function setupCommandTimeout(settings) {
  const input = document.getElementById('command-timeout');
  input.value = settings.command_timeout_seconds;
  input.addEventListener('change', async () => {
    try {
      const saved = await api('PATCH', '/api/settings', { command_timeout_seconds: Number(input.value) });
      input.value = saved.command_timeout_seconds;
    } catch (error) {
      input.value = settings.command_timeout_seconds;
      toast(error.message, { error: true });
    }
  });
}

// Reading allowed in a project, and the exact commands allowed "always in this project"; each can be
// withdrawn.
async function renderGrants() {
  const projects = await api('GET', '/api/projects');
  const grants = projects.flatMap((project) => [
    ...(project.reading_allowed ? [{ project, what: t('Reading and searching files'), change: { reading_allowed: false } }] : []),
    ...project.allowed_commands.map((argv) => ({
      project,
      what: h('code', {}, argv.join(' ')),
      change: { allowed_commands: project.allowed_commands.filter((other) => other !== argv) },
    })),
  ]);
  const list = document.getElementById('grants');
  if (!grants.length) {
    list.replaceChildren(h('li', { class: 'muted' }, t('Nothing yet: the assistant asks each time.')));
    return;
  }
  list.replaceChildren(
    ...grants.map((grant) =>
      h(
        'li',
        { class: 'data-project grant' },
        h('div', {}, h('div', { class: 'provider-name' }, grant.what), h('div', { class: 'path' }, grant.project.name)),
        h('button', { type: 'button', class: 'ghost-button', onclick: () => withdraw(grant) }, t('Withdraw')),
      ),
    ),
  );
}

async function withdraw(grant) {
  try {
    await api('PATCH', `/api/projects/${encodeURIComponent(grant.project.id)}`, grant.change);
    await renderGrants();
  } catch (error) {
    toast(error.message, { error: true });
  }
}

// ---- privacy and about: the app's own settings --------------------------------------------------

function applyDirectState(message) {
  document.getElementById('count-installation').checked = message.count_installation === true;
  document.getElementById('installation-id').textContent = message.installation_id || '–';
  document.getElementById('check-updates').checked = message.check_updates === true;
  document.getElementById('update-status').textContent = message.checking ? t('Checking…') : message.update_status || '';
  document.getElementById('check-now').disabled = message.checking === true;
  document.getElementById('install-update').hidden = message.update_available !== true;
  const review = document.getElementById('write-review');
  review.disabled = message.review_sent === true;
  review.textContent = message.review_sent === true ? t('Thank You for Your Review') : t('Write a Review…');
}

function setupDirect() {
  document.body.classList.toggle('direct', direct);
  if (!direct) return;
  onShellMessage('direct_state', applyDirectState);
  document.getElementById('count-installation').addEventListener('change', (event) => {
    post({ t: 'set_direct', count_installation: event.target.checked });
  });
  document.getElementById('check-updates').addEventListener('change', (event) => {
    post({ t: 'set_direct', check_updates: event.target.checked });
  });
  document.getElementById('check-now').addEventListener('click', () => {
    document.getElementById('update-status').textContent = t('Checking…');
    post({ t: 'check_updates' });
  });
  document.getElementById('install-update').addEventListener('click', () => post({ t: 'install_update' }));
  document.getElementById('write-review').addEventListener('click', () => post({ t: 'write_review' }));
  post({ t: 'get_direct' });
}

async function renderVersions() {
  const health = await api('GET', '/api/health');
  const parts = [t('Core {version}', { version: health.version })];
  if (info?.version) parts.unshift(t('App {version}', { version: info.version }));
  document.getElementById('versions').textContent = parts.join(' · ');
}

// ---- start --------------------------------------------------------------------------------------

onShellMessage('command', (message) => {
  if (message.name === 'open_settings' && sections.includes(message.section)) location.hash = `#${message.section}`;
});
// What the app could not do for this page, for example keep a key in the system's keyring.
onShellMessage('shell_error', (message) => {
  if (typeof message.message === 'string') toast(message.message, { error: true });
});
window.addEventListener('hashchange', () => showSection(sectionFromHash()));

// In the app's settings window there is no page to go back to: Escape closes the window instead.
if (inShell()) {
  document.getElementById('back-link').hidden = true;
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !event.defaultPrevented) post({ t: 'close_window' });
  });
}

// Where the core listens; known without asking it.
function showAddress() {
  const address = h('code', { id: 'core-address' }, `${location.protocol}//${location.host}`);
  document.getElementById('remote-note').replaceChildren(
    ...tNodes('Code’s core listens on this computer only ({address}), and every request must carry the key of this session.', { address }),
  );
}

// The stored language decides the page's texts, so the settings come first.
async function start() {
  showSection(sectionFromHash());
  fillSiteLinks();
  let settings = null;
  let failure = null;
  if (hasToken()) {
    try {
      settings = await api('GET', '/api/settings');
    } catch (error) {
      failure = error;
    }
  }
  await useLanguage(settings?.language);
  showAddress();
  setupDirect();
  if (!hasToken()) {
    toast(t('Open the settings from Code: this page needs the address with its token.'), { error: true });
    return;
  }
  if (failure) toast(failure.message, { error: true });
  if (settings) {
    setupGeneral(settings);
    setupCommandTimeout(settings);
  }
  await Promise.all([renderProviders(), renderProjects(), renderGrants(), renderVersions(), settings ? setupModels(settings) : null]).catch((error) =>
    toast(error.message, { error: true }),
  );
}

start();
