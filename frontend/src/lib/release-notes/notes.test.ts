import { describe, expect, it } from 'vitest';
import { parseEmphasis, parseNotes } from './parse';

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
