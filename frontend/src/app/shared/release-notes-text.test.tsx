import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { ReleaseNotesText } from './ReleaseNotesText';

describe('rendered notes', () => {
  it.each([
    '<img src=x onerror="window.__pwned=1">',
    '- <script>window.__pwned=1</script>',
    '# <a href="javascript:alert(1)">click</a>',
    '**<b onmouseover=alert(1)>bold</b>**',
  ])('show markup in %j literally, as text', (notes) => {
    const { container } = render(<ReleaseNotesText notes={notes} />);
    expect(container.querySelectorAll('img, script, a, b')).toHaveLength(0);
    expect(container.textContent).toContain(notes.replace(/^[-#] |\*\*/g, ''));
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it('draws lists, bold headings and strong runs', () => {
    const { container } = render(<ReleaseNotesText notes={'# Title\n- **new** thing\nplain'} />);
    expect(container.querySelectorAll('h1,h2,h3,h4,h5,h6')).toHaveLength(0);
    expect([...container.querySelectorAll('p')].map((p) => p.textContent)).toEqual([
      'Title',
      'plain',
    ]);
    expect(container.querySelector('ul > li > strong')?.textContent).toBe('new');
    expect(container.querySelector('li')?.textContent).toBe('new thing');
  });
});
