export * from './external-link';
