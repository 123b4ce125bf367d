export * from './first-visit';
export * from './welcome';
export * from './tour';
export * from './anchors';
