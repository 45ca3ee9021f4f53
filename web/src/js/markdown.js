// Answers as Markdown: parsed with marked, cleaned with DOMPurify (nothing that runs, nothing that styles
// itself, so the page's Content-Security-Policy stays strict), code highlighted with highlight.js. Links
// leave the page through the app; code blocks get a copy button. The build bundles this module with its
// libraries (web/build.mjs).

import { Marked } from 'marked';
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/core';
import bash from 'highlight.js/lib/languages/bash';
import c from 'highlight.js/lib/languages/c';
import cpp from 'highlight.js/lib/languages/cpp';
import css from 'highlight.js/lib/languages/css';
import diff from 'highlight.js/lib/languages/diff';
import go from 'highlight.js/lib/languages/go';
import java from 'highlight.js/lib/languages/java';
import javascript from 'highlight.js/lib/languages/javascript';
import json from 'highlight.js/lib/languages/json';
import markdown from 'highlight.js/lib/languages/markdown';
import python from 'highlight.js/lib/languages/python';
import rust from 'highlight.js/lib/languages/rust';
import shell from 'highlight.js/lib/languages/shell';
import sql from 'highlight.js/lib/languages/sql';
import typescript from 'highlight.js/lib/languages/typescript';
import xml from 'highlight.js/lib/languages/xml';
import yaml from 'highlight.js/lib/languages/yaml';

const languages = { bash, c, cpp, css, diff, go, java, javascript, json, markdown, python, rust, shell, sql, typescript, xml, yaml };
for (const [name, language] of Object.entries(languages)) hljs.registerLanguage(name, language);

const marked = new Marked({ gfm: true, async: false });

const purifyOptions = {
  RETURN_DOM_FRAGMENT: true,
  FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select', 'iframe', 'object', 'embed'],
  FORBID_ATTR: ['style', 'id', 'name'],
};

function outsideAddress(href) {
  try {
    const url = new URL(href, location.href);
    return ['http:', 'https:', 'mailto:'].includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

function copyText(text) {
  if (navigator.clipboard?.writeText) return navigator.clipboard.writeText(text);
  // Where the asynchronous clipboard is missing, a selection copied the old way does it.
  const area = document.createElement('textarea');
  area.value = text;
  document.body.append(area);
  area.select();
  const copied = document.execCommand('copy');
  area.remove();
  return copied ? Promise.resolve() : Promise.reject(new Error('copy refused'));
}

function decorateCode(pre, labels) {
  const code = pre.querySelector('code') ?? pre;
  const named = /\blanguage-([\w+-]+)/.exec(code.className)?.[1]?.toLowerCase();
  const source = code.textContent;
  const result = named && hljs.getLanguage(named)
    ? hljs.highlight(source, { language: named, ignoreIllegals: true })
    : hljs.highlightAuto(source);
  // highlight.js escapes the source; its markup is spans with classes only.
  code.innerHTML = result.value;
  code.classList.add('hljs');
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'copy-button';
  button.textContent = labels.copy;
  button.addEventListener('click', () => {
    copyText(source).then(() => {
      button.textContent = labels.copied;
      setTimeout(() => { button.textContent = labels.copy; }, 1500);
    }, () => {});
  });
  const head = document.createElement('div');
  head.className = 'code-head';
  const name = document.createElement('span');
  name.textContent = named ?? result.language ?? '';
  head.append(name, button);
  const block = document.createElement('div');
  block.className = 'code-block';
  pre.replaceWith(block);
  block.append(head, pre);
}

// The Markdown `text` as page content. `labels` holds the copy button's texts in the page's language.
export function renderMarkdown(text, labels) {
  const fragment = DOMPurify.sanitize(marked.parse(text), purifyOptions);
  for (const link of fragment.querySelectorAll('a')) {
    const href = outsideAddress(link.getAttribute('href') ?? '');
    if (href) {
      link.setAttribute('href', href);
      link.setAttribute('target', '_blank');
      link.setAttribute('rel', 'noopener noreferrer');
      link.setAttribute('data-external', '');
    } else {
      link.removeAttribute('href');
    }
  }
  for (const pre of fragment.querySelectorAll('pre')) decorateCode(pre, labels);
  for (const table of fragment.querySelectorAll('table')) {
    const scroller = document.createElement('div');
    scroller.className = 'table-scroll';
    table.replaceWith(scroller);
    scroller.append(table);
  }
  return fragment;
}
