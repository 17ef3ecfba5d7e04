import { toRaw, watch, type Ref, type WatchStopHandle } from 'vue'

export interface RecordSyncOptions<T> {
  load: () => Promise<T>
  save: (record: T) => Promise<void>
  /** How a loaded record replaces the local one; the loaded record as it is by default. */
  merge?: (current: T, loaded: T) => T
}

function snapshot<T>(value: T): T {
  return JSON.parse(JSON.stringify(toRaw(value))) as T
}

/**
 * Loads a settings record into `target`, then writes the whole record back on every change.
 *
 * Writes run one after the other, each carrying the record as it was at its change: typing "20"
 * writes 2, then 20, and a slow first write can never land after the second and leave 2 stored.
 */
export class RecordSync<T> {
  private stop: WatchStopHandle | null = null
  private disposed = false
  private chain: Promise<void> = Promise.resolve()

  constructor(
    private readonly target: Ref<T>,
    private readonly options: RecordSyncOptions<T>,
  ) {}

  /** Resolves true once watching; false when the load failed (the caller's wrapper showed why). */
  async start(): Promise<boolean> {
    let loaded: T
    try {
      loaded = await this.options.load()
    } catch {
      return false
    }
    if (this.disposed) return false
    this.target.value = this.options.merge ? this.options.merge(this.target.value, loaded) : loaded
    this.stop = watch(this.target, (value) => this.enqueue(snapshot(value)), { deep: true, flush: 'sync' })
    return true
  }

  /** Settles once every write queued so far has settled. */
  settled(): Promise<void> {
    return this.chain
  }

  dispose(): void {
    this.disposed = true
    this.stop?.()
    this.stop = null
  }

  private enqueue(record: T): void {
    this.chain = this.chain.then(
      () => this.options.save(record).catch(() => {}),
    )
  }
}
