export * from './store';
export * from './proxy';
export * from './setting-writes';
