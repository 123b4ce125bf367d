export * from './catalog';
export * from './status';
