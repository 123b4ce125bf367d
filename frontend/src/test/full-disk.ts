// The core's store-file operations on a disk that is full until `disk.full` is cleared: every save
// fails with `reason`, as the launcher answers when the file cannot be written.
export function fullDiskStore(reason: string) {
  const disk = { full: true };
  const handlers = {
    'platform:store:load': () => ({ entries: {} }),
    'platform:store:save': () => {
      if (disk.full) throw reason;
      return null;
    },
  };
  return { disk, handlers };
}
