export * from './catalog';
export * from './status';
export * from './health';
export * from './installed';
export * from './installed-version';
export * from './open';
