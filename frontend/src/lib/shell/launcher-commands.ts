import { openProductUrl, signOut } from '../commands';
import { PRODUCTS } from '../products';

export interface LauncherCommand {
  id: string;
  label: string;
  hint: string;
  run: () => void;
}

export interface LauncherCommandActions {
  navigate: (to: string) => void;
  openHelp: () => void;
}

// The palette's entries. Results of opening a product or signing out are not shown: the sign-in
// event updates every page, and a product that does not open says so itself.
export function buildLauncherCommands({
  navigate,
  openHelp,
}: LauncherCommandActions): LauncherCommand[] {
  return [
    ...PRODUCTS.map((product) => ({
      id: `open-${product.key}`,
      label: `Open ${product.name}`,
      hint: 'Product',
      run: () => void openProductUrl(`${product.scheme}://`),
    })),
    { id: 'home', label: 'Home', hint: 'Launcher', run: () => navigate('/') },
    { id: 'whats-new', label: "What's new", hint: 'Launcher', run: () => navigate('/whats-new') },
    { id: 'settings', label: 'Settings', hint: 'Launcher', run: () => navigate('/settings') },
    { id: 'help', label: 'Help', hint: 'Launcher', run: openHelp },
    { id: 'sign-out', label: 'Sign out', hint: 'Account', run: () => void signOut() },
  ];
}
