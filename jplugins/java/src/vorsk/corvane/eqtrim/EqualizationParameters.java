package vorsk.corvane.eqtrim;

/**
 * The parameters {@link NativeFunctions#setEqParams} reads, with the values of a default equalization: the low
 * threshold in single pixel mode, noise floor sweeps, fixed target 10.
 */
public class EqualizationParameters {
    /** 0: the low threshold (THL), 1: the high threshold (THH). */
    public int thresholdSelect = 0;
    /** 0: single pixel mode, 1: charge summing mode. */
    public int acqMode = 0;
    /** Sweep the THRN-off and THRN-on edges; false reads them from the saved files. */
    public boolean initialScans = true;
    /** Start from saved edges and the adjustments of the configuration. */
    public boolean optimizeSavedMask = false;
    /** Adjustment step width used from fine tuning on, when {@link #optDacPixelEnabled}. */
    public int optDacPixel = 10;
    public boolean optDacPixelEnabled = true;
    /** Sub-grid spacing of the threshold sweeps (low 16 bits used). */
    public int spacing = 1;
    /** Noise count a pixel must exceed to mark its edge. */
    public int thresholdLevel = 10;
    /** Use {@link #fixEqTargetVal} as the target instead of the measured mean edge. */
    public boolean fixEqTarget = true;
    public int fixEqTargetVal = 10;
    public boolean optimizeTHRN = true;
    public boolean optimizeDacPixel = true;
    /** Sweep with test pulses instead of noise. */
    public boolean useTP = false;
    public boolean fineTunning = true;
    public int loopCount = 6;
    public int maxMaskedPixels = 100;
    /** Write the list file of every fine-tuning step. */
    public boolean saveMask = true;
    /** Only fine tune the configuration the object holds. */
    public boolean optimizeLoadedMask = false;
    public boolean highGainMode = true;
    /** Test pulse period in seconds. */
    public double tpPeriod = 0.00001;
    public double tpHeight1 = 2.0;
    public double tpHeight2 = 1.0;
    public int tpCount = 1000;
    /** Noise acquisition time in seconds. */
    public double acqTime = 0.5;
    /** 1 selects the second counter. */
    public int counter = 0;
    /**
     * Passes of the refinement after the final sweep: each pixel's trim nearest the target at its own adjustment
     * step, checked by narrow sweeps around the target. 0: none. A class without this field reads as 0.
     */
    public int refinePasses = 0;
}
