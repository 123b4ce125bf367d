// A stored value that is not among a list's options must not look chosen: the list then shows
// its placeholder instead of silently presenting the first option.
export function selectValue<T extends string | number>(current: T, options: readonly T[]): string {
  return options.includes(current) ? String(current) : '';
}
