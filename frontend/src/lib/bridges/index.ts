export * from './bridges';
