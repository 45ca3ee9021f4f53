// A small helper to build elements: h('button', {class: 'x', onclick: f}, 'Text', child, ...).

export function h(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith('on') && typeof value === 'function') {
      element.addEventListener(name.slice(2), value);
    } else if (value === true) {
      element.setAttribute(name, '');
    } else {
      element.setAttribute(name, String(value));
    }
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return element;
}

// A short notice at the bottom of the page; errors stay a little longer.
export function toast(text, { error = false } = {}) {
  const region = document.getElementById('toast');
  if (!region) return;
  const item = h('div', { class: `toast${error ? ' toast-error' : ''}` }, text);
  region.append(item);
  setTimeout(() => item.remove(), error ? 6000 : 3000);
}
