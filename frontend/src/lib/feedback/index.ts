export * from './submit';
export * from './install-id';
export * from './diagnostics';
export * from './send';
