export * from './versions';
export * from './manifest';
export * from './channels';
export * from './latest';
export * from './checks';
export * from './manual-check';
