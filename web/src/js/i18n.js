// The interface language. As with gettext, the English text is the key: t('Added {name}', { name })
// looks it up in the catalogue of the language in effect (js/i18n/<code>.js) and puts the values in
// for the {placeholders}. Static texts in the pages carry data-i18n (the element's text) or
// data-i18n-attrs (a list of attributes whose values are texts) and are filled by translatePage().

// The languages Code knows, each named in its own language.
export const languageNames = [
  ['en', 'English'],
  ['de', 'Deutsch'],
  ['fr', 'Français'],
  ['es', 'Español'],
  ['it', 'Italiano'],
  ['ja', '日本語'],
  ['ko', '한국어'],
  ['pt-BR', 'Português (Brasil)'],
  ['zh-Hans', '简体中文'],
  ['zh-Hant', '繁體中文'],
  ['el', 'Ελληνικά'],
];
const known = languageNames.map(([code]) => code);

let language = 'en';
let catalogue = {};

// The language the interface ends up in: the chosen one, or the best match for the browser's (which
// inside the app follows the desktop), or English.
export function effectiveLanguage(chosen) {
  if (known.includes(chosen)) return chosen;
  for (const wanted of navigator.languages ?? [navigator.language]) {
    const exact = known.find((code) => code.toLowerCase() === wanted.toLowerCase());
    if (exact) return exact;
    if (/^zh-(tw|hk|mo)|^zh-hant/i.test(wanted)) return 'zh-Hant';
    if (/^zh/i.test(wanted)) return 'zh-Hans';
    if (/^pt/i.test(wanted)) return 'pt-BR';
    const base = known.find((code) => code === wanted.split('-')[0].toLowerCase());
    if (base) return base;
  }
  return 'en';
}

// Loads the catalogue for the chosen language ('' follows the browser) and translates the page. A
// catalogue that cannot be loaded leaves the page in English rather than without texts.
export async function useLanguage(chosen) {
  const wanted = effectiveLanguage(chosen);
  try {
    catalogue = wanted === 'en' ? {} : (await import(`./i18n/${wanted}.js`)).default;
    language = wanted;
  } catch (error) {
    console.warn(`the ${wanted} texts could not be loaded`, error);
  }
  document.documentElement.lang = language;
  translatePage();
  document.documentElement.classList.remove('translating');
}

// One pass, so that a value holding "{x}" stays as it is.
function insert(text, values = {}) {
  return text.replace(/\{(\w+)\}/g, (whole, name) => (name in values ? String(values[name]) : whole));
}

export function t(english, values) {
  return insert(catalogue[english] ?? english, values);
}

// A text with a count: the catalogue holds one form per plural category of its language.
export function tn(one, other, count, values = {}) {
  const forms = catalogue[other];
  const form = forms
    ? forms[new Intl.PluralRules(language).select(count)] ?? forms.other
    : count === 1 ? one : other;
  return insert(form, { ...values, count });
}

// A text with elements in it: the parts to append, with each {placeholder} replaced by its node.
export function tNodes(english, nodes) {
  return (catalogue[english] ?? english)
    .split(/(\{\w+\})/)
    .filter((part) => part !== '')
    .map((part) => (/^\{\w+\}$/.test(part) ? nodes[part.slice(1, -1)] ?? part : part));
}

export function translatePage(root = document) {
  for (const element of root.querySelectorAll('[data-i18n]')) element.textContent = t(element.textContent.trim());
  for (const element of root.querySelectorAll('[data-i18n-attrs]')) {
    for (const name of element.dataset.i18nAttrs.split(' ')) element.setAttribute(name, t(element.getAttribute(name)));
  }
}
