export * from './launch-at-login';
