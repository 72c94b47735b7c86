import {
  Activity,
  Beaker,
  ChartNoAxesColumn,
  Database,
  History,
  LayoutDashboard,
  Palette,
  Scale,
  Settings,
  Zap,
  type LucideIcon,
} from "lucide-react";
import type { TabTarget } from "../state/appStateTypes";

export interface AppTab {
  key: string;
  label: string;
  target: TabTarget;
  accent: string;
  icon: LucideIcon;
  disabled?: boolean;
}

export const APP_TABS: AppTab[] = [
  {
    key: "spectrum",
    label: "光谱",
    target: "spectrum",
    accent: "blue",
    icon: ChartNoAxesColumn,
  },
  {
    key: "photometry",
    label: "CIE",
    target: "photometry",
    accent: "emerald",
    icon: Palette,
  },
  { key: "eqe", label: "EQE", target: "eqe", accent: "cyan", icon: Activity },
  {
    key: "plqy",
    label: "PLQY",
    target: "plqy",
    accent: "purple",
    icon: Beaker,
    disabled: true,
  },
  { key: "time", label: "时序", target: "time", accent: "sky", icon: History },
  { key: "smu2450", label: "源表", target: "2450", accent: "amber", icon: Zap },
  {
    key: "data",
    label: "数据",
    target: "data",
    accent: "slate",
    icon: Database,
  },
  {
    key: "calibration",
    label: "定标",
    target: "calibration",
    accent: "rose",
    icon: Scale,
  },
  {
    key: "settings",
    label: "设置",
    target: "settings",
    accent: "slate",
    icon: Settings,
  },
];

/** The first seven tabs sit at the top of the rail, calibration and settings at its foot. */
export const UPPER_TAB_COUNT = 7;

export function tabIcon(key: string): LucideIcon {
  return APP_TABS.find((t) => t.key === key)?.icon ?? LayoutDashboard;
}
