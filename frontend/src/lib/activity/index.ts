// Supervising agent runs and cross-product journeys read from the products' bridges.
export * from './clients';
export * from './runs';
export * from './journeys';
export * from './use-activity';
