import { BehaviorSubject, type Observable } from 'rxjs'
import { registerViewFocusClear } from '@/utils/view-focus'

export enum FocusKind {
  FILE_MANAGER = 'file-manager',
  TERMINAL = 'terminal',
  RESOURCE_MANAGER = 'resource-manager',
  NONE = 'none',
}

export class FocusRecord {
  focused_: FocusKind | undefined
  private readonly subject = new BehaviorSubject<FocusKind | undefined>(undefined)
  readonly focused$: Observable<FocusKind | undefined> = this.subject.asObservable()

  constructor(
    readonly key: string,
    private readonly manager: ViewFocusManager,
  ) {}

  /** At most one record of the window holds a kind other than "none". */
  emitFocused(kind: FocusKind): void {
    this.set(kind)
    if (kind !== FocusKind.NONE) {
      for (const other of this.manager.views.values()) if (other !== this) other.set(FocusKind.NONE)
    }
  }

  /** @internal */
  set(kind: FocusKind): void {
    this.focused_ = kind
    this.subject.next(kind)
  }

  destroy(): void {
    this.subject.complete()
    this.manager.removeView(this.key, this)
  }
}

export class ViewFocusManager {
  readonly views = new Map<string, FocusRecord>()

  createView(key: string): FocusRecord {
    const record = new FocusRecord(key, this)
    this.views.set(key, record)
    return record
  }

  removeView(key: string, only?: FocusRecord): void {
    if (only && this.views.get(key) !== only) return
    this.views.delete(key)
  }

  clearAllViewFocused(): void {
    for (const r of this.views.values()) r.set(FocusKind.NONE)
  }
}

export const viewFocusManager = new ViewFocusManager()
registerViewFocusClear(() => viewFocusManager.clearAllViewFocused())
