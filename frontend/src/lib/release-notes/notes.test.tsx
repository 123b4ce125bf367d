import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { parseEmphasis, parseNotes } from './parse';
import { ReleaseNotesText } from './ReleaseNotesText';

// Blocks as compact text: [ul a|b] for a list, <h x> for a heading, <p x> for a paragraph, with
// strong runs in *stars*.
function shape(notes: string): string[] {
  const runs = (rs: { text: string; strong: boolean }[]) =>
    rs.map((r) => (r.strong ? `*${r.text}*` : r.text)).join('');
  return parseNotes(notes).map((block) =>
    block.kind === 'list'
      ? `[ul ${block.items.map(runs).join('|')}]`
      : `<${block.kind === 'heading' ? 'h' : 'p'} ${runs(block.runs)}>`,
  );
}

describe('notes parser', () => {
  it.each([
    ['- one\n- two', ['[ul one|two]']],
    ['- one\n\n- two', ['[ul one]', '[ul two]']],
    ['-dash\n#hash', ['<p -dash>', '<p #hash>']],
    ['####### seven', ['<p ####### seven>']],
    ['###### six', ['<h six>']],
    ['  * indented', ['[ul indented]']],
    ['line\r\nnext\r', ['<p line>', '<p next>']],
    ['## Fixes\n- a\ntext', ['<h Fixes>', '[ul a]', '<p text>']],
    ['   \n\t\n', []],
    ['a **b** c **d', ['<p a *b* c *d*>']],
    ['**', ['<p >']],
  ])('%j', (notes, expected) => {
    expect(shape(notes)).toEqual(expected);
  });

  it('splits emphasis on pairs of double asterisks', () => {
    expect(parseEmphasis('x**y**z')).toEqual([
      { text: 'x', strong: false },
      { text: 'y', strong: true },
      { text: 'z', strong: false },
    ]);
  });
});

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
