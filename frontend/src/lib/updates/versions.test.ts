import { describe, expect, it } from 'vitest';
import { compareVersions } from './versions';

describe('compareVersions', () => {
  it.each([
    ['v1.2', '1.2.0', 0],
    ['1.10', '1.9', 1],
    ['V1.9', 'v1.10', -1],
    ['1.2', '1..2', null],
    ['0.2.0-beta.1', '0.1.0', null],
    ['0.1.0', '0.2.0-beta.1', null],
    ['', '1', null],
    ['v', '1', null],
    ['  1.2  ', '1.2', 0],
    ['1. 2', '1.2', 0],
    ['1.2.', '1.2', null],
    ['0x10', '16', null],
    ['1e3', '1000', null],
    ['1.+2', '1.2', null],
    ['1.-0', '1.0', null],
    ['1.٣', '1.3', null],
    ['Infinity', '1', null],
    ['007', '7', 0],
    ['12345678901234567890', '12345678901234567891', -1],
    ['1.99999999999999999999', '1.99999999999999999998', 1],
    ['100000000000000000000', '99999999999999999999', 1],
    ['2', '10', -1],
  ])('%j against %j is %j', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected);
  });
});
