// Every language's catalogue holds exactly the texts the pages and scripts use, with the same
// placeholders, so that no text shows up in English and no translation is left behind unused.

import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { languageNames } from '../src/js/i18n.js';

const source = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');
const literal = String.raw`'((?:[^'\\]|\\.)*)'`;

function unquote(text) {
  return text.replace(/\\(.)/g, '$1');
}

// Texts in the scripts: t('…'), tNodes('…', …) and tn('one', 'other', …), whose key is the "other" form.
// A call with anything but a plain literal could not be checked, so it fails here.
function scriptTexts(file, texts) {
  const code = readFileSync(join(source, 'js', file), 'utf8');
  for (const call of code.matchAll(/\b(t|tNodes|tn)\(/g)) {
    const rest = code.slice(call.index + call[0].length);
    const match = call[1] === 'tn'
      ? new RegExp(`^\\s*${literal}\\s*,\\s*${literal}`).exec(rest)
      : new RegExp(`^\\s*${literal}`).exec(rest);
    assert.ok(match, `${file}: ${call[1]}() needs literal English text: ${rest.slice(0, 60)}`);
    if (call[1] === 'tn') texts.set(unquote(match[2]), { plural: true, one: unquote(match[1]) });
    else texts.set(unquote(match[1]), { plural: false });
  }
}

// Texts in the pages: the text of each data-i18n element (which holds nothing but text) and the values
// of the attributes data-i18n-attrs names.
function pageTexts(file, texts) {
  const html = readFileSync(join(source, file), 'utf8');
  for (const tag of html.matchAll(/<(\w+)((?:\s+[\w-]+(?:="[^"]*")?)*)\s*>/g)) {
    const attributes = new Map([...tag[2].matchAll(/([\w-]+)(?:="([^"]*)")?/g)].map((m) => [m[1], m[2] ?? '']));
    if (attributes.has('data-i18n')) {
      const end = html.indexOf('<', tag.index + tag[0].length);
      assert.ok(html.startsWith(`</${tag[1]}>`, end), `${file}: a data-i18n <${tag[1]}> may hold only text`);
      texts.set(html.slice(tag.index + tag[0].length, end).trim(), { plural: false });
    }
    for (const name of attributes.get('data-i18n-attrs')?.split(' ') ?? []) {
      assert.ok(attributes.get(name), `${file}: <${tag[1]}> has no ${name} to translate`);
      texts.set(attributes.get(name), { plural: false });
    }
  }
}

function placeholders(text) {
  return [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
}

const used = new Map();
for (const file of readdirSync(join(source, 'js')).filter((name) => name.endsWith('.js') && name !== 'i18n.js')) scriptTexts(file, used);
for (const file of readdirSync(source).filter((name) => name.endsWith('.html'))) pageTexts(file, used);

test('the sources mark their texts', () => {
  // Guards the collection itself: a broken pattern would make every catalogue "complete".
  for (const text of ['Settings', 'Add project', 'Installation number:', '{count} conversations', 'Code’s core cannot be reached.']) {
    assert.ok(used.has(text), text);
  }
  for (const [text, { plural, one }] of used) {
    if (plural) assert.deepEqual(placeholders(one), placeholders(text), text);
  }
});

test('each language has a catalogue with exactly the texts in use', async () => {
  const codes = languageNames.map(([code]) => code).filter((code) => code !== 'en');
  assert.deepEqual(readdirSync(join(source, 'js', 'i18n')).sort(), codes.map((code) => `${code}.js`).sort());
  for (const code of codes) {
    const catalogue = (await import(`../src/js/i18n/${code}.js`)).default;
    const keys = Object.keys(catalogue);
    assert.deepEqual(keys.filter((key) => !used.has(key)), [], `${code}: texts no longer in use`);
    assert.deepEqual([...used.keys()].filter((key) => !(key in catalogue)), [], `${code}: texts missing`);
    const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
    for (const [text, { plural }] of used) {
      const forms = plural ? catalogue[text] : { other: catalogue[text] };
      assert.equal(typeof forms, 'object', `${code}: "${text}" needs its plural forms`);
      assert.ok(forms.other, `${code}: "${text}" has no "other" form`);
      for (const [category, form] of Object.entries(forms)) {
        assert.ok(categories.includes(category), `${code}: "${text}" has a form "${category}" the language does not use`);
        assert.equal(typeof form, 'string', `${code}: "${text}"`);
        assert.ok(form.trim(), `${code}: "${text}" is empty`);
        assert.deepEqual(placeholders(form), placeholders(text), `${code}: placeholders of "${text}"`);
      }
    }
  }
});
