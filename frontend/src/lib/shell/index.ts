export * from './activity-bar';
export * from './breadcrumb';
export * from './egress';
export * from './high-contrast';
export * from './launcher-commands';
export * from './online';
export * from './shortcuts';
export * from './window';
