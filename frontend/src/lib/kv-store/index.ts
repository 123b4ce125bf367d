export * from './store';
export * from './setting';
export * from './proxy';
