export function useAppInfo() {
  return { name: 'Norvik', title: 'Norvik', desc: 'Norvik' }
}
