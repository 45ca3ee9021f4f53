// Links into the maker's site, made as the app makes them: the site root followed by a relative path.

import { siteRoot, supportAddress } from './site-settings.js';

export function sitePage(path) {
  return siteRoot + path;
}

export const supportMail = `mailto:${supportAddress}?subject=Ostrel%20Code`;

// Gives each link marked data-site-page ("code/help") or data-support-mail its address.
export function fillSiteLinks(root = document) {
  for (const link of root.querySelectorAll('a[data-site-page]')) link.href = sitePage(link.dataset.sitePage);
  for (const link of root.querySelectorAll('a[data-support-mail]')) link.href = supportMail;
}
