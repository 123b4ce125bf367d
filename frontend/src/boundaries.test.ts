import { ESLint } from 'eslint';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

const cwd = resolve(__dirname, '..');
const eslint = new ESLint({ cwd });

// The rule ids of what ESLint reports for one import line, linted as if it were the given file.
async function reported(filePath: string, line: string): Promise<string[]> {
  const [result] = await eslint.lintText(`${line}\nexport const used = x;\n`, { filePath });
  return result.messages.map((message) => message.ruleId ?? message.message);
}

// The first lint loads the whole config, which is slow on a busy machine.
describe('folder boundaries', { timeout: 30_000 }, () => {
  it.each([
    ['src/design/Thing.tsx', "import { x } from '../lib/commands';"],
    ['src/design/shell/Thing.tsx', "import { x } from '../../lib/session';"],
    ['src/design/shell/Thing.tsx', "import type { x } from '../../lib/products/status';"],
    ['src/design/Thing.tsx', "import { x } from 'react-router';"],
    ['src/design/Thing.tsx', "import { x } from 'react-router-dom';"],
    ['src/design/Thing.tsx', "import { x } from '../app/routes';"],
    ['src/app/home/Thing.tsx', "import { x } from '../../lib/commands';"],
    ['src/app/settings/ai/Thing.tsx', "import type { x } from '../../../lib/commands/wrappers';"],
    ['src/app/home/Thing.test.tsx', "import type { x } from '../../lib/commands';"],
    ['src/lib/products/thing.tsx', "import { x } from '../../design';"],
    ['src/lib/products/thing.tsx', "import { x } from '../../design/NotesBlocks';"],
    ['src/lib/products/thing.ts', "import { x } from '../../app/routes';"],
  ])('%s may not say %s', async (filePath, line) => {
    expect(await reported(filePath, line)).toEqual(['no-restricted-imports']);
  });

  it.each([
    ['src/design/Thing.tsx', "import { x } from './Button';"],
    ['src/design/shell/Thing.tsx', "import { x } from '../icons';"],
    ['src/design/Thing.tsx', "import { x } from 'lucide-react';"],
    ['src/app/home/Thing.tsx', "import { x } from '../../lib/session';"],
    ['src/app/home/Thing.tsx', "import { x } from '../../design';"],
    ['src/app/home/Thing.tsx', "import { x } from 'react-router';"],
    ['src/app/settings/Thing.tsx', "import { x } from '../../lib/commands-help';"],
    ['src/lib/session/thing.ts', "import { x } from '../commands';"],
    ['src/lib/settings-tabs/thing.ts', "import { x } from 'react-router';"],
    ['src/lib/products/thing.ts', "import { x } from '../design-tokens';"],
  ])('%s may say %s', async (filePath, line) => {
    expect(await reported(filePath, line)).toEqual([]);
  });
});

// Screens import no other screen; what several show lives in app/shared/.
describe('screen boundaries', { timeout: 30_000 }, () => {
  it.each([
    ['src/app/settings/GeneralTab.tsx', "import { x } from '../home/UpdateDialog';"],
    ['src/app/activity/ActivityPage.tsx', "import { x } from '../settings/tabs';"],
    ['src/app/settings/bridges/Thing.tsx', "import { x } from '../../activity/ActivityPage';"],
    ['src/app/home/Thing.test.tsx', "import { x } from '../sign-in/SignInPage';"],
    ['src/app/home/Thing.tsx', "export { x } from '../whats-new/WhatsNewPage';"],
    ['src/app/home/Thing.tsx', "export const y = () => import('../settings/SettingsPage');"],
    ['src/app/shared/Thing.tsx', "import { x } from '../home/ProductGrid';"],
    ['src/app/home/Thing.tsx', "import { x } from '../shell/AppShellWrapper';"],
  ])('%s may not say %s', async (filePath, line) => {
    expect(await reported(filePath, line)).toEqual(['screens/imports']);
  });

  it.each([
    ['src/app/settings/GeneralTab.tsx', "import { x } from '../shared/UpdateDialog';"],
    ['src/app/activity/ActivityPage.tsx', "import { x } from '../shared/ai/AiTab';"],
    ['src/app/settings/bridges/Thing.tsx', "import { x } from '../GeneralTab';"],
    ['src/app/shared/ai/Thing.tsx', "import { x } from '../ReleaseNotesText';"],
    ['src/app/home/Thing.tsx', "import { x } from '../routes';"],
    ['src/app/shell/Thing.tsx', "import { x } from '../feedback/HelpFeedbackModal';"],
    ['src/app/screens.tsx', "export const y = () => import('./home/HomePage');"],
    ['src/app/home/Thing.tsx', "import { x } from '../../lib/products';"],
  ])('%s may say %s', async (filePath, line) => {
    expect(await reported(filePath, line)).toEqual([]);
  });
});
