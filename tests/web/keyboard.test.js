// The page by keyboard and as a screen reader reads it: every control has a name, and a whole
// flash is made with Tab and Enter alone (the port chosen by a key press, which is a user gesture
// too), through the stand-in to tasim.
'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { preparedFlash, ended } = require('./flash_support');

const suite = h.pageSuite();
const { skip } = suite;

test('every control, the progress bar and the console have a name a screen reader says', { skip }, async () => {
  const page = await h.openPage(suite.browser, { url: 'ws://127.0.0.1:9/' });
  try {
    await page.goto(`${suite.site.url}/`);
    const snapshot = await page.accessibility.snapshot({ interestingOnly: false });
    const nodes = [];
    const walk = (n) => { nodes.push(n); (n.children || []).forEach(walk); };
    walk(snapshot);
    const roles = ['button', 'checkbox', 'combobox', 'progressbar', 'log'];
    const unnamed = nodes.filter((n) => roles.includes(n.role) && !(n.name || '').trim()).map((n) => n.role);
    assert.deepEqual(unnamed, [], 'controls without a name');
    for (const role of roles) assert.ok(nodes.some((n) => n.role === role), `a ${role} on the page`);
  } finally {
    await page.closeAll();
  }
});

test('a whole flash with Tab and Enter alone', { skip }, async () => {
  const image = await h.image('keyboard-24k.bin', 24000, 31);
  const flash = await preparedFlash(suite.browser, suite.site, { name: 'keyboard', image, choosePort: false });
  const { page } = flash;
  // Tab until `id` has the focus (at most 30 presses), then Enter.
  const pressOn = async (id) => {
    for (let i = 0; i < 30; i++) {
      if (await page.evaluate((x) => document.activeElement?.id === x, id)) {
        await page.keyboard.press('Enter');
        return;
      }
      await page.keyboard.press('Tab');
    }
    assert.fail(`#${id} is not reached with Tab`);
  };
  try {
    await pressOn('port');
    await page.waitForFunction(() => !/no port/.test(document.getElementById('port-name').textContent));
    await pressOn('flash');
    const got = await ended(page);
    assert.equal(got.exit, '0', got.console);
    assert.match(got.stdout, /FINISHED!\n\n$/);
    assert.equal((await flash.verdict()).flash_matches_image, true);
  } finally {
    await flash.close();
  }
});
