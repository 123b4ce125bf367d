export * from './proxy-form';
