import { NavButton } from "../widgets/NavButton";
import { APP_TABS, UPPER_TAB_COUNT, type AppTab } from "./tabs";

export function NavigationRail({
  activeTab,
  onSelect,
}: {
  activeTab: string;
  onSelect: (target: string) => void;
}) {
  const button = (tab: AppTab) => (
    <NavButton
      key={tab.key}
      icon={tab.icon}
      label={tab.label}
      color={tab.accent}
      disabled={tab.disabled}
      isActive={activeTab === tab.target}
      onClick={() => onSelect(tab.target)}
    />
  );
  return (
    <nav className="flex w-16 shrink-0 flex-col gap-1 border-r border-slate-200 bg-slate-100 p-1.5">
      {APP_TABS.slice(0, UPPER_TAB_COUNT).map(button)}
      <div className="flex-1" />
      <div className="my-1 border-t border-slate-300" />
      {APP_TABS.slice(UPPER_TAB_COUNT).map(button)}
    </nav>
  );
}
