// The main page's layout in headless Chromium at 720 and 1920 pixels wide: long names, and the project
// list turned off. Each case keeps a screenshot as a test artifact.

import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { keepScreenshot, launchBrowser, plainPage, startCore } from './support.mjs';

const widths = [720, 1920];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function projectWithConversation(core, folderName, title) {
  const path = join(core.folder, folderName);
  mkdirSync(path, { recursive: true });
  const project = (await core.api('POST', '/api/projects', { path })).json;
  const conversation = (await core.api('POST', `/api/projects/${project.id}/conversations`, { title })).json;
  return { project, conversation };
}

// Fails unless the element is wholly inside the window.
async function assertOnScreen(page, locator, what) {
  await locator.waitFor();
  const box = await locator.boundingBox();
  const { width, height } = page.viewportSize();
  assert.ok(box, `${what} is not shown`);
  assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= width && box.y + box.height <= height,
    `${what} is off screen: ${JSON.stringify(box)} in ${width}×${height}`);
}

// Neither the page nor the view beside the list scrolls sideways.
async function assertNoSidewaysScroll(page) {
  const overflow = await page.evaluate(() =>
    [document.documentElement, document.getElementById('view')].map((element) => element.scrollWidth - element.clientWidth));
  assert.deepEqual(overflow, [0, 0], 'the page or the view is wider than its window');
}

for (const width of widths) {
  test(`at ${width} pixels, long names are wrapped or cut and the composer stays on screen`, async () => {
    const core = await startCore();
    try {
      const longTitle = `${'A title that goes on and on '.repeat(12)}${'x'.repeat(300)}`;
      const { project, conversation } = await projectWithConversation(core, 'n'.repeat(200), longTitle);
      const page = await plainPage(browser, { width, height: 900 });

      await page.goto(core.url(`/#/p/${project.id}`));
      await assertOnScreen(page, page.getByRole('button', { name: 'New Conversation', exact: true }), 'New Conversation');
      await assertOnScreen(page, page.getByRole('button', { name: `New conversation in ${project.name}` }), 'the list’s new conversation button');
      await assertNoSidewaysScroll(page);
      await keepScreenshot(page, `long-names-project-${width}`);

      await page.goto(core.url(`/#/c/${conversation.id}`));
      const composer = page.getByRole('textbox', { name: 'Message' });
      await assertOnScreen(page, composer, 'the composer');
      assert.ok((await composer.boundingBox()).width >= 200, 'the composer is squeezed');
      await assertOnScreen(page, page.getByRole('button', { name: 'Send' }), 'Send');
      await assertOnScreen(page, page.getByRole('button', { name: 'Delete' }), 'Delete');
      await assertNoSidewaysScroll(page);
      await keepScreenshot(page, `long-names-conversation-${width}`);
    } finally {
      await core.stop();
    }
  });

  test(`at ${width} pixels, with the project list turned off, every part of the app stays in reach`, async () => {
    const core = await startCore();
    try {
      const { project } = await projectWithConversation(core, 'omega', 'Kept in reach');
      await core.api('PATCH', '/api/settings', { show_columns: false });
      const page = await plainPage(browser, { width, height: 900 });
      await page.goto(core.url('/'));

      await assertOnScreen(page, page.getByRole('button', { name: 'Add project', exact: true }), 'Add project');
      await assertOnScreen(page, page.getByRole('button', { name: 'Settings' }), 'Settings');
      assert.equal(await page.locator('#projects').isVisible(), false);
      assert.doesNotMatch(await page.locator('#view').innerText(), /on the left/);
      await keepScreenshot(page, `no-project-list-${width}`);

      await page.getByRole('link', { name: project.name }).click();
      await page.getByRole('link', { name: /Kept in reach/ }).click();
      await page.getByRole('heading', { name: 'Kept in reach' }).waitFor();
      await page.getByRole('link', { name: 'Code', exact: true }).click();
      await page.getByRole('link', { name: project.name }).waitFor();
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.waitForURL(/\/settings$/);
    } finally {
      await core.stop();
    }
  });
}
