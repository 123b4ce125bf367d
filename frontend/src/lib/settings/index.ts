export * from './tabs';
export * from './launch-at-login';
export * from './proxy-form';
export * from './update-check';
export * from './uninstall';
export * from './sideload';
export * from './diagnostics';
