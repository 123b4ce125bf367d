export * from './uninstall';
