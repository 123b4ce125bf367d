// Checks for the shapes of bridge payloads. They only look: what passes is handed on exactly as
// received, fields beyond the checked ones included, so a newer bridge keeps working.
export type Shape = (value: unknown) => boolean;

export type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export const text: Shape = (value) => typeof value === 'string';
export const nonEmptyText: Shape = (value) => typeof value === 'string' && value.length > 0;
export const bool: Shape = (value) => typeof value === 'boolean';
export const finiteNumber: Shape = (value) => typeof value === 'number' && Number.isFinite(value);
export const wholeAtLeast =
  (minimum: number): Shape =>
  (value) =>
    typeof value === 'number' && Number.isInteger(value) && value >= minimum;

// Absent or null both read as "not given".
export const optional =
  (shape: Shape): Shape =>
  (value) =>
    value === undefined || value === null || shape(value);

export const listOf =
  (shape: Shape, minimumLength = 0): Shape =>
  (value) =>
    Array.isArray(value) && value.length >= minimumLength && value.every(shape);

export function record(fields: Record<string, Shape>): Shape {
  const entries = Object.entries(fields);
  return (value) => isObject(value) && entries.every(([key, shape]) => shape(value[key]));
}
