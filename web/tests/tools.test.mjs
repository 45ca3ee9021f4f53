// The assistant's tools as the page shows them: a stand-in model reads, edits and runs a command in a real
// core's project; the person allows reading for the project, approves the diff and the exact command,
// reverts the edit, and withdraws the allowance in the settings.

import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { keepScreenshot, launchBrowser, plainPage, startCore } from './support.mjs';

const original = '#!/bin/sh\n# Greets whoever is named first.\ngreet() {\n    echo "hello $1"\n}\n\ngreet "$1"\n';
const calling = (text, calls) => ({ chunks: [text], tool_calls: calls });

let browser;
let core;
before(async () => {
  browser = await launchBrowser();
  core = await startCore({
    secrets: { anthropic: 'sk-ant-web-test' },
    model: {
      answers: [
        calling('Let me read the script first.', [{ id: 'r1', name: 'read_file', input: { path: 'greet.sh' } }]),
        calling('Now I will make the greeting friendlier.', [
          { id: 'e1', name: 'edit_file', input: { path: 'greet.sh', old_text: 'echo "hello $1"', new_text: 'echo "Hello, $1!"' } },
        ]),
        calling('Let me run it.', [{ id: 'c1', name: 'run_command', input: { argv: ['sh', 'greet.sh', 'two words'] } }]),
        { chunks: ['The script now greets with a capital and an exclamation mark.'] },
      ],
    },
  });
});
after(async () => {
  await core?.stop();
  await browser?.close();
});

test('reading, a diff, a command and a revert, each as the person sees and answers it', async () => {
  const folder = join(core.folder, 'greeter');
  mkdirSync(folder);
  writeFileSync(join(folder, 'greet.sh'), original);
  const project = (await core.api('POST', '/api/projects', { path: folder })).json;
  const conversation = (await core.api('POST', `/api/projects/${project.id}/conversations`, {})).json;
  const page = await plainPage(browser, { width: 1100, height: 900 });
  await page.goto(core.url(`/#/c/${conversation.id}`));
  const composer = page.getByRole('textbox', { name: 'Message' });
  await composer.fill('Make the greeting friendlier');
  await composer.press('Enter');

  // Reading asks, with the choice to allow it for the whole project.
  const card = page.getByRole('group', { name: 'Permission request' });
  await card.getByText('Read greet.sh').waitFor();
  const allowReading = card.getByLabel('Allow reading in this project without asking');
  // The composer is disabled while the turn waits: the keyboard is on the question instead.
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Permission request');
  await keepScreenshot(page, 'tools-read-card');
  await allowReading.check();
  await card.getByRole('button', { name: 'Approve' }).click();

  // The edit as a coloured diff; nothing is written before the approval.
  await card.locator('.diff').waitFor();
  assert.equal(await card.locator('.diff-del').textContent(), '-    echo "hello $1"\n');
  assert.equal(await card.locator('.diff-add').textContent(), '+    echo "Hello, $1!"\n');
  const colours = await card.locator('.diff-add, .diff-del').evaluateAll((lines) => lines.map((line) => getComputedStyle(line).backgroundColor));
  assert.notEqual(colours[0], colours[1]);
  assert.equal(readFileSync(join(folder, 'greet.sh'), 'utf8'), original);
  await keepScreenshot(page, 'tools-diff-card');
  // Answered with the keyboard alone: from the question, Deny and then Approve.
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Permission request');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Approve');
  await page.keyboard.press('Enter');

  // The command as its exact argument list and folder.
  await card.locator('.argv').waitFor();
  assert.deepEqual(await card.locator('.argument').allTextContents(), ['sh', 'greet.sh', 'two words']);
  await card.getByText(`in ${folder}`).waitFor();
  assert.equal(await card.getByLabel('Always allow this command in this project').isChecked(), false);
  await keepScreenshot(page, 'tools-command-card');
  await card.getByRole('button', { name: 'Approve' }).click();

  await page.locator('#conversation-status', { hasText: 'Idle' }).waitFor();
  assert.equal(readFileSync(join(folder, 'greet.sh'), 'utf8'), original.replace('"hello $1"', '"Hello, $1!"'));
  // Results are folded away until opened.
  const command = page.locator('.step', { hasText: 'Run sh greet.sh' });
  const output = command.locator('.step-output');
  assert.equal(await output.isVisible(), false);
  await command.locator('summary').click();
  await output.getByText('Hello, two words!').waitFor();
  await keepScreenshot(page, 'tools-steps');

  // Revert puts the file back byte for byte.
  await page.getByRole('button', { name: 'Revert' }).click();
  await page.getByText('Reverted the edit of greet.sh.').waitFor();
  assert.equal(readFileSync(join(folder, 'greet.sh'), 'utf8'), original);
  assert.equal(await page.getByRole('button', { name: 'Revert' }).count(), 0);
  await keepScreenshot(page, 'tools-reverted');

  // The allowance is listed in the settings and can be withdrawn.
  const settings = await plainPage(browser, { width: 1000, height: 700 });
  await settings.goto(core.url('/settings#privacy'));
  const grant = settings.locator('#grants li', { hasText: 'Reading and searching files' });
  await grant.getByText('greeter').waitFor();
  await keepScreenshot(settings, 'tools-settings-grants');
  await grant.getByRole('button', { name: 'Withdraw' }).click();
  await settings.getByText('Nothing yet: the assistant asks each time.').waitFor();
  const projects = (await core.api('GET', '/api/projects')).json;
  assert.equal(projects.find((candidate) => candidate.id === project.id).reading_allowed, false);
});
