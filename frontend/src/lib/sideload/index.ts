export * from './sideload';
