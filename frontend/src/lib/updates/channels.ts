import {
  choiceCodec,
  kvStore,
  readSetting,
  writeSetting,
  type KvStore,
  type StoreWrite,
} from '../kv-store';
import { PRODUCTS, type ProductKey } from '../products';
import type { UpdateChannel } from './manifest';

export type ChannelMap = Partial<Record<ProductKey, UpdateChannel>>;

export const CHANNEL_KEY_PREFIX = 'launcher:update:channel:';

export function channelKey(key: string): string {
  return CHANNEL_KEY_PREFIX + key;
}

// Only exactly "beta" selects beta.
export const CHANNEL_CODEC = choiceCodec<UpdateChannel>(['stable', 'beta'], 'stable');

export function getChannel(key: string, store: KvStore = kvStore): UpdateChannel {
  return readSetting(channelKey(key), CHANNEL_CODEC, store);
}

export function setChannel(
  key: string,
  channel: UpdateChannel,
  store: KvStore = kvStore,
): Promise<StoreWrite> {
  return writeSetting(channelKey(key), CHANNEL_CODEC, channel, store);
}

export function getChannelMap(store: KvStore = kvStore): Record<ProductKey, UpdateChannel> {
  return Object.fromEntries(PRODUCTS.map((row) => [row.key, getChannel(row.key, store)])) as Record<
    ProductKey,
    UpdateChannel
  >;
}

// Channels in the order first met walking the product table; a product without an entry is stable.
export function groupProductsByChannel(channels: ChannelMap): Map<UpdateChannel, ProductKey[]> {
  const groups = new Map<UpdateChannel, ProductKey[]>();
  for (const row of PRODUCTS) {
    const channel = channels[row.key] ?? 'stable';
    const keys = groups.get(channel) ?? [];
    keys.push(row.key);
    groups.set(channel, keys);
  }
  return groups;
}

// A text that changes only when the map's content does: effects key on it, not on the object.
export function channelMapKey(channels: ChannelMap): string {
  return PRODUCTS.map((row) => `${row.key}=${channels[row.key] ?? 'stable'}`).join(',');
}

export function channelMapFromKey(key: string): ChannelMap {
  const map: ChannelMap = {};
  for (const piece of key.split(',')) {
    const [product, channel] = piece.split('=');
    const row = PRODUCTS.find((p) => p.key === product);
    if (row && (channel === 'stable' || channel === 'beta')) map[row.key] = channel;
  }
  return map;
}
