// The pages follow the interface language: the stored one, else the browser's.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { launchBrowser, plainPage, startCore } from './support.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const cases = [
  { name: 'the stored language wins over the browser’s', stored: 'de', locale: 'fr-FR' },
  { name: 'with "System" stored, the browser’s language is used', stored: '', locale: 'de-DE' },
];

for (const { name, stored, locale } of cases) {
  test(name, async () => {
    const core = await startCore();
    try {
      assert.equal((await core.api('PATCH', '/api/settings', { language: stored })).status, 200);
      const page = await plainPage(browser, undefined, locale);

      await page.goto(core.url('/'));
      await page.getByRole('heading', { name: 'Willkommen bei Code' }).waitFor();
      assert.equal(await page.locator('html').getAttribute('lang'), 'de');
      await page.getByRole('button', { name: 'Projekt hinzufügen…' }).waitFor();
      assert.equal(await page.locator('#open-settings').getAttribute('aria-label'), 'Einstellungen');
      assert.equal(await page.locator('#open-settings span').textContent(), 'Einstellungen');

      await page.goto(core.url('/settings#general'));
      await page.getByRole('heading', { name: 'Allgemein' }).waitFor();
      assert.equal(await page.locator('html').getAttribute('lang'), 'de');
      assert.equal(await page.title(), 'Code-Einstellungen');
      assert.equal(await page.getByLabel('Sprache').inputValue(), stored);
      assert.equal(await page.locator('#language option[value=""]').textContent(), 'System');
      await page.getByRole('switch', { name: 'Projektliste neben den Unterhaltungen anzeigen' }).waitFor();
      await page.getByRole('link', { name: 'Datenschutz' }).click();
      await page.getByText('Ihre Projekte und Unterhaltungen werden auf diesem Computer aufbewahrt.').waitFor();
      await page.getByRole('link', { name: 'Fernzugriff' }).click();
      await page.getByText(`Der Hintergrunddienst von Code ist nur auf diesem Computer erreichbar (http://127.0.0.1:${core.port})`, { exact: false }).waitFor();
    } finally {
      await core.stop();
    }
  });
}
