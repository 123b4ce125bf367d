export interface Crumb {
  label: string;
  to: string;
}

// "/whats-new" gives one crumb "Whats New"; "/" gives none.
export function buildBreadcrumbs(route: string): Crumb[] {
  const parts = route.split('/').filter((part) => part !== '');
  return parts.map((part, index) => ({
    to: `/${parts.slice(0, index + 1).join('/')}`,
    label: part
      .split('-')
      .filter((piece) => piece !== '')
      .map((piece) => piece.charAt(0).toUpperCase() + piece.slice(1))
      .join(' '),
  }));
}
