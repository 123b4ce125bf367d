export * from './store';
export * from './proxy';
